// Login benchmark: starts its own strova2d (encoded mode) with one member
// granted W on the root, first on the embedded SQLite database, then, when
// STROVA_TEST_PG_CONNSTR names a PostgreSQL server, on a schema of its own
// there. For C = 1, 50 and 200 concurrent clients, each connects, reads the
// welcome, sends USER and PASS, closes and starts over until a few seconds
// have passed: logins per second, p50 and p99 latency of a whole login
// (connect to the 230 reply), and the CPU time per login of the server and of
// this program (to show the clients are not what limits the rate); each
// backend once with the metrics endpoint off and once with it on.
// Usage: login_bench [seconds per run, default 3]
// The server is found through STROVA2D_BIN_DIR, else beside this program's
// build directory (../service/strova2d).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_login.h"
#include "bench/bench_support.h"
#include "db/db_dialect.h"
#include "tests/e2e/test_server.h"

namespace strova {
namespace {

using bench::LogInOnce;
using bench::PostgresSchema;

struct RunResult {
  long logins = 0;
  double seconds = 0;
  double server_cpu_us = 0;
  double own_cpu_us = 0;
  std::vector<double> latencies_us;
  std::string error;
};

// `count` clients, one thread each, log in again and again for `seconds`.
RunResult RunLogins(uint16_t port, pid_t server_pid, int count, double seconds) {
  RunResult result;
  double server_cpu = bench::CpuMicros(server_pid);
  double own_cpu = bench::CpuMicros(getpid());
  bench::LoginRun run = bench::RunLogins("127.0.0.1", port, count, seconds);
  result.server_cpu_us = bench::CpuMicros(server_pid) - server_cpu;
  result.own_cpu_us = bench::CpuMicros(getpid()) - own_cpu;
  result.logins = run.logins;
  result.seconds = run.seconds;
  result.latencies_us = std::move(run.latencies_us);
  result.error = std::move(run.error);
  return result;
}

// Fills the database of one backend, starts a server on it and prints one
// line per client count. SQLite uses the instance's embedded file, so its
// connection string is not passed. False when something failed.
bool RunBackend(const char* name, const std::string& connection_string, DBType type, bool metrics,
                double seconds, const char* argv0) {
  e2e::TestServerOptions options = bench::LoginServerOptions();
  options.metrics = metrics;
  e2e::TestServer server(options);
  e2e::TestInstance& instance = server.instance();
  // The database settings an instance made by strova2-admin init carries.
  std::string db_connection = connection_string;
  if (type == DBTYPE_SQLITE) {
    db_connection = "Driver=SQLite3;Database=" + instance.Path("BrelDB.db") +
                    ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;";
  }
  bench::UseDatabase(&instance, type, db_connection);
  if (!bench::FillDatabase(db_connection, type)) {
    fprintf(stderr, "%s: the database could not be filled\n", name);
    return false;
  }
  if (!bench::StartServer(&server, argv0)) return false;
  pid_t pid = server.process().pid();

  // One login first: it opens the server's database connection and shows
  // that the setup is right before anything is counted.
  double latency = 0;
  std::string error;
  if (!LogInOnce(server.port(), &latency, &error)) {
    fprintf(stderr, "%s: the first login failed: %s\n", name, error.c_str());
    return false;
  }
  printf("%s, metrics %s: strova2d pid %d, %u completion threads, Maximum user count %u\n", name,
         metrics ? "on" : "off", pid, options.threads, options.max_user_count);
  printf("%8s %10s %10s %10s %20s %20s\n", "clients", "logins/s", "p50 us", "p99 us",
         "server CPU us/login", "bench CPU us/login");
  for (int count : {1, 50, 200}) {
    RunResult run = RunLogins(server.port(), pid, count, seconds);
    if (!run.error.empty() || run.logins == 0) {
      fprintf(stderr, "%s: run with %d clients failed: %s\n", name, count, run.error.c_str());
      return false;
    }
    double logins = static_cast<double>(run.logins);
    double p50 = bench::Percentile(run.latencies_us, 0.50);
    double p99 = bench::Percentile(run.latencies_us, 0.99);
    printf("%8d %10.0f %10.1f %10.1f %20.1f %20.1f\n", count, logins / run.seconds, p50, p99,
           run.server_cpu_us / logins, run.own_cpu_us / logins);
  }
  printf("\n");
  return server.Stop();
}

int Main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  if (seconds <= 0) seconds = 3.0;
  bench::RaiseFileLimit();
  bool ok = RunBackend("SQLite", "", DBTYPE_SQLITE, false, seconds, argv[0]) &&
            RunBackend("SQLite", "", DBTYPE_SQLITE, true, seconds, argv[0]);
  const char* pg = getenv("STROVA_TEST_PG_CONNSTR");
  if (pg == nullptr || *pg == '\0') {
    printf("PostgreSQL: skipped (STROVA_TEST_PG_CONNSTR is not set)\n");
    return ok ? 0 : 1;
  }
  // A schema for each run: each fills its own.
  for (bool metrics : {false, true}) {
    PostgresSchema schema(pg, "login_bench_");
    if (!schema.created()) {
      fprintf(stderr, "PostgreSQL: the schema could not be created\n");
      return 1;
    }
    ok = RunBackend("PostgreSQL", schema.ConnectionString(), DBTYPE_POSTGRESQL, metrics, seconds, argv[0]) && ok;
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) { return strova::Main(argc, argv); }
