// Password guessing benchmark: starts its own strova2d (encoded mode,
// embedded SQLite) with two members, the guessed one and the guesser's own.
// For 1 and 4 connections from loopback, each pipelines
// [USER guessed, PASS guess] x 4, USER own, PASS own-password again and again
// for a few seconds, up to 20 of these cycles ahead of their replies: guesses
// answered per second over all connections, and the most answered in any one
// second.
// Usage: guess_bench [seconds per run, default 10]
// The server is found through STROVA2D_BIN_DIR, else beside this program's
// build directory (../service/strova2d).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "client/command_client.h"
#include "db/db_dialect.h"
#include "db/db_logic.h"
#include "tests/e2e/test_server.h"

namespace strova {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kGuessed[] = "ann";
constexpr char kRefused[] = "530 Not logged in, user or password incorrect! (3)";

struct RunResult {
  long guesses = 0;
  long busiest_second = 0;
  double seconds = 0;
  std::string error;
};

// `count` connections guess for `seconds`; each answered refusal is one guess.
RunResult RunGuessers(uint16_t port, int count, double seconds) {
  RunResult result;
  std::mutex mutex;
  std::vector<long> per_second(static_cast<size_t>(seconds) + 2, 0);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      CCommandClient client(ChannelMode::kEncoded, 120000);
      if (!client.Connect("127.0.0.1", port)) {
        std::lock_guard<std::mutex> lock(mutex);
        result.error = client.last_error();
        return;
      }
      long guess = 0;
      // Up to kWindow cycles are sent ahead of their replies, as a guesser
      // that does not wait for them would.
      constexpr int kWindow = 20;
      constexpr int kCycleLines = 10;
      int in_flight = 0;
      while (Clock::now() < end || in_flight > 0) {
        while (in_flight < kWindow && Clock::now() < end) {
          for (int i = 0; i < 4; ++i) {
            if (!client.Send(std::string("USER ") + kGuessed) ||
                !client.Send("PASS guess-" + std::to_string(t) + "-" + std::to_string(guess++))) {
              return;
            }
          }
          if (!client.Send(std::string("USER ") + bench::kBenchMember) ||
              !client.Send(std::string("PASS ") + bench::kBenchPassword)) {
            return;
          }
          ++in_flight;
        }
        for (int i = 0; i < kCycleLines; ++i) {
          CommandReply reply;
          if (!client.ReadReply(&reply)) return;
          if (reply.text != kRefused) continue;
          const auto second = static_cast<size_t>(
              std::chrono::duration<double>(Clock::now() - start).count());
          std::lock_guard<std::mutex> lock(mutex);
          ++result.guesses;
          if (second < per_second.size()) ++per_second[second];
        }
        --in_flight;
        // Past the end, the guesses still in flight are not waited for.
        if (Clock::now() >= end) break;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.busiest_second = *std::max_element(per_second.begin(), per_second.end());
  return result;
}

int Main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 10.0;
  if (seconds <= 0) seconds = 10.0;
  bool ok = true;
  for (int count : {1, 4}) {
    // A server of its own per run, so that no run inherits another's counts.
    e2e::TestServerOptions options;
    options.user_count = 8;
    e2e::TestServer server(options);
    std::string db;
    if (!bench::PrepareSqliteInstance(&server, &db)) {
      fprintf(stderr, "the instance could not be prepared\n");
      return 1;
    }
    CDBLogic fill;
    fill.SetDBType(DBTYPE_SQLITE);
    fill.SetConnectionString(db);
    if (!fill.ExecuteSQL("INSERT INTO CD_MEMBER (K_MEMBERID, MEMBERID, PASSWD) VALUES (2, ?, ?)",
                         {std::string(kGuessed), std::string("not-guessable")})) {
      fprintf(stderr, "the guessed member could not be added\n");
      return 1;
    }
    if (!bench::StartServer(&server, argv[0])) return 1;
    RunResult run = RunGuessers(server.port(), count, seconds);
    if (!run.error.empty()) {
      fprintf(stderr, "%d connections: %s\n", count, run.error.c_str());
      ok = false;
    }
    printf("%d connection(s): %ld guesses in %.1f s, %.1f/s, at most %ld in one second\n", count,
           run.guesses, run.seconds, static_cast<double>(run.guesses) / run.seconds,
           run.busiest_second);
    ok = server.Stop() && ok;
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) { return strova::Main(argc, argv); }
