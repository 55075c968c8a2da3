// Deep MKD benchmark: starts its own strova2d (encoded mode, embedded SQLite,
// one member with W on the root) and logs two clients in. For each depth, the
// first sends one MKD whose path makes that many new levels ("d/d/.../d") and
// the second sends NOOP 20 ms later: the MKD's reply and its time, and how
// long the other client waited for its NOOP reply (every command runs on one
// worker, so a slow MKD holds everybody). A second server runs with
// "Maximum new directory levels" raised above the deepest depth, so that its
// MKDs are answered by the authority walk and the disk, not by the bound.
// Last, one tree is grown 64 levels at a time to the deepest depth, and the
// last of those MKDs is shown.
// Usage: deep_mkd_bench [depth ...] (default 64 500 2000)
// The server is found through STROVA2D_BIN_DIR, else beside this program's
// build directory (../service/strova2d).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "client/command_client.h"
#include "db/db_dialect.h"
#include "tests/e2e/test_server.h"

namespace strova {
namespace {

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::unique_ptr<CCommandClient> LoggedIn(uint16_t port) {
  auto client = std::make_unique<CCommandClient>(ChannelMode::kEncoded, 600000);
  CommandReply reply;
  if (!client->Connect("127.0.0.1", port) ||
      !client->Command(std::string("USER ") + bench::kBenchMember, &reply) ||
      !client->Command(std::string("PASS ") + bench::kBenchPassword, &reply) || reply.code != 230) {
    fprintf(stderr, "login failed: %s %s\n", client->last_error().c_str(), reply.text.c_str());
    return nullptr;
  }
  return client;
}

// The reply and times of one MKD and of the other client's NOOP.
struct MkdTimes {
  double mkd_ms = 0;
  double noop_ms = 0;
  std::string reply;
};

bool TimeMkd(CCommandClient* maker, CCommandClient* other, const std::string& path,
             MkdTimes* times) {
  CommandReply mkd;
  CommandReply noop;
  const Clock::time_point start = Clock::now();
  if (!maker->Send("MKD " + path)) return false;
  // Another member's command arriving while the MKD runs (a moment later,
  // so that it is not taken ahead of the MKD).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Clock::time_point noop_start = Clock::now();
  if (!other->Send("NOOP")) return false;
  if (!other->ReadReply(&noop)) {
    fprintf(stderr, "NOOP: %s\n", other->last_error().c_str());
    return false;
  }
  times->noop_ms = MillisSince(noop_start);
  if (!maker->ReadReply(&mkd)) {
    fprintf(stderr, "MKD: %s\n", maker->last_error().c_str());
    return false;
  }
  times->mkd_ms = MillisSince(start);
  times->reply = mkd.text;
  return true;
}

// One MKD of each depth, each in a tree of its own.
bool RunDepths(CCommandClient* maker, CCommandClient* other, const std::vector<int>& depths) {
  printf("%8s %10s %12s %16s  %s\n", "levels", "bytes", "MKD ms", "other NOOP ms", "MKD reply");
  int run = 0;
  for (int depth : depths) {
    std::string path = "run" + std::to_string(run++);
    for (int i = 1; i < depth; ++i) path += "/d";
    MkdTimes times;
    if (!TimeMkd(maker, other, path, &times)) return false;
    printf("%8d %10zu %12.1f %16.1f  %s\n", depth, path.size() + 4, times.mkd_ms, times.noop_ms,
           times.reply.c_str());
  }
  return true;
}

// One server; `max_levels` 0 leaves "Maximum new directory levels" out.
bool RunServer(const char* name, uint32_t max_levels, const std::vector<int>& depths,
               const char* argv0) {
  const int deepest = *std::max_element(depths.begin(), depths.end());
  e2e::TestServerOptions options;
  options.user_count = 4;
  e2e::TestServer server(options);
  std::string db;
  if (!bench::PrepareSqliteInstance(&server, &db)) {
    fprintf(stderr, "the instance could not be prepared\n");
    return false;
  }
  if (max_levels != 0) {
    server.instance().SetDword(e2e::kServiceKey, "Maximum new directory levels", max_levels);
  }
  if (!bench::StartServer(&server, argv0)) return false;
  auto maker = LoggedIn(server.port());
  auto other = LoggedIn(server.port());
  if (!maker || !other) return false;

  printf("%s\n", name);
  if (!RunDepths(maker.get(), other.get(), depths)) return false;
  // One tree grown 64 levels at a time to the deepest depth: the last MKD
  // makes 64 levels below an existing deep path.
  std::string grown = "grown";
  int levels = 1;
  MkdTimes last;
  while (levels < deepest) {
    const int step = std::min(levels == 1 ? 63 : 64, deepest - levels);
    for (int i = 0; i < step; ++i) grown += "/d";
    levels += step;
    if (!TimeMkd(maker.get(), other.get(), grown, &last)) return false;
  }
  printf("%8d %10zu %12.1f %16.1f  %s (64 new below the rest)\n", levels, grown.size() + 4,
         last.mkd_ms, last.noop_ms, last.reply.c_str());
  printf("\n");
  return server.Stop();
}

int Main(int argc, char** argv) {
  std::vector<int> depths;
  for (int i = 1; i < argc; ++i) depths.push_back(std::max(1, atoi(argv[i])));
  if (depths.empty()) depths = {64, 500, 2000};
  const int deepest = *std::max_element(depths.begin(), depths.end());
  bool ok = RunServer("Maximum new directory levels as set by the service", 0, depths, argv[0]);
  ok = RunServer(("Maximum new directory levels " + std::to_string(deepest)).c_str(),
                 static_cast<uint32_t>(deepest), depths, argv[0]) &&
       ok;
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) { return strova::Main(argc, argv); }
