// Head-of-line benchmark: how long a logged-in member waits for SYST and CWD
// while other clients log in again and again, with the database as far away
// as another server. Starts its own strova2d (encoded mode) on a schema of
// its own on the PostgreSQL server of STROVA_TEST_PG_CONNSTR, reached through
// a DelayProxy that holds each chunk 0 ms, then 1 ms, each way. For each
// delay: the member's SYST and CWD alone (p50, p99), then with C clients
// logging in (each connects, USER, PASS, closes, over again): logins per
// second, and the member's SYST and CWD p50 and p99 meanwhile.
// Usage: head_of_line_bench [seconds per run, default 3] [clients logging
// in, default 50] [command workers, default the service's own]
// The server is found through STROVA2D_BIN_DIR, else beside this program's
// build directory (../service/strova2d).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_login.h"
#include "bench/bench_support.h"
#include "bench/delay_proxy.h"
#include "client/command_client.h"
#include "db/db_dialect.h"
#include "tests/e2e/test_server.h"

namespace strova {
namespace {

using Clock = std::chrono::steady_clock;

// The SYST and CWD latencies of the logged-in member.
struct MemberTimes {
  std::vector<double> syst_us;
  std::vector<double> cwd_us;
  bool ok = true;
};

// The member asks SYST, then CWD /, over again until `stop`.
void TimeMember(CCommandClient* member, const std::atomic<bool>& stop, MemberTimes* times) {
  CommandReply reply;
  while (!stop) {
    for (const char* line : {"SYST", "CWD /"}) {
      Clock::time_point start = Clock::now();
      if (!member->Command(line, &reply) || reply.code / 100 != 2) {
        times->ok = false;
        return;
      }
      double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      (line[0] == 'S' ? times->syst_us : times->cwd_us).push_back(us);
    }
  }
}

void PrintTimes(const char* label, MemberTimes* times) {
  printf("  %-28s SYST p50 %8.0f us  p99 %8.0f us   CWD p50 %8.0f us  p99 %8.0f us\n", label,
         bench::Percentile(times->syst_us, 0.50), bench::Percentile(times->syst_us, 0.99),
         bench::Percentile(times->cwd_us, 0.50), bench::Percentile(times->cwd_us, 0.99));
}

// One server on the database behind a proxy of `delay` each way.
bool RunDelay(const bench::PostgresSchema& schema, const std::string& pg,
              std::chrono::microseconds delay, double seconds, int clients, uint32_t workers,
              const char* argv0) {
  bench::DelayProxy proxy(static_cast<uint16_t>(atoi(bench::ConnectionValue(pg, "Port").c_str())), delay);
  if (!proxy.Start()) return false;
  std::string proxied = pg;
  const std::string port = ";Port=" + bench::ConnectionValue(pg, "Port") + ";";
  proxied.replace(proxied.find(port), port.size(), ";Port=" + std::to_string(proxy.port()) + ";");

  e2e::TestServer server(bench::LoginServerOptions());
  e2e::TestInstance& instance = server.instance();
  bench::UseDatabase(&instance, DBTYPE_POSTGRESQL, schema.ConnectionString(proxied));
  if (workers > 0) instance.SetDword(e2e::kServiceKey, "Number of command workers", workers);
  if (!bench::StartServer(&server, argv0)) return false;

  double latency = 0;
  std::string error;
  if (!bench::LogInOnce(server.port(), &latency, &error)) {
    fprintf(stderr, "the first login failed: %s\n", error.c_str());
    return false;
  }
  CCommandClient member(ChannelMode::kEncoded);
  CommandReply reply;
  if (!member.Connect("127.0.0.1", server.port()) ||
      !member.Command(std::string("USER ") + bench::kBenchMember, &reply) ||
      !member.Command(std::string("PASS ") + bench::kBenchPassword, &reply) || reply.code != 230) {
    fprintf(stderr, "the member could not log in\n");
    return false;
  }
  printf("database %.1f ms away (%lld us each way), %d clients logging in:\n",
         2.0 * static_cast<double>(delay.count()) / 1000.0, static_cast<long long>(delay.count()),
         clients);
  auto run_for = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

  std::atomic<bool> stop{false};
  MemberTimes alone;
  std::thread alone_thread([&] { TimeMember(&member, stop, &alone); });
  std::this_thread::sleep_for(run_for / 2);
  stop = true;
  alone_thread.join();

  stop = false;
  std::atomic<long> logins{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      double us = 0;
      std::string why;
      while (!stop && !failed) {
        if (!bench::LogInOnce(server.port(), &us, &why)) {
          failed = true;
          fprintf(stderr, "a login failed: %s\n", why.c_str());
          return;
        }
        ++logins;
      }
    });
  }
  MemberTimes loaded;
  std::thread member_thread([&] { TimeMember(&member, stop, &loaded); });
  std::this_thread::sleep_for(run_for);
  stop = true;
  member_thread.join();
  for (std::thread& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed || !alone.ok || !loaded.ok) return false;
  PrintTimes("the member alone:", &alone);
  printf("  logins/s with %d clients: %.0f\n", clients, static_cast<double>(logins) / elapsed);
  PrintTimes("the member meanwhile:", &loaded);
  return server.Stop();
}

int Main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  if (seconds <= 0) seconds = 3.0;
  int clients = argc > 2 ? atoi(argv[2]) : 50;
  if (clients <= 0) clients = 50;
  uint32_t workers = argc > 3 ? static_cast<uint32_t>(atoi(argv[3])) : 0;
  bench::RaiseFileLimit();
  const char* pg = getenv("STROVA_TEST_PG_CONNSTR");
  if (pg == nullptr || *pg == '\0' || bench::ConnectionValue(pg, "Port").empty()) {
    printf("skipped: STROVA_TEST_PG_CONNSTR does not name a PostgreSQL server and port\n");
    return 0;
  }
  bench::PostgresSchema schema(pg, "head_of_line_bench_");
  if (!schema.created() || !bench::FillDatabase(schema.ConnectionString(), DBTYPE_POSTGRESQL)) {
    fprintf(stderr, "the database could not be prepared\n");
    return 1;
  }
  bool ok = true;
  for (auto delay : {std::chrono::microseconds(0), std::chrono::microseconds(1000)}) {
    ok = RunDelay(schema, pg, delay, seconds, clients, workers, argv[0]) && ok;
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) { return strova::Main(argc, argv); }
