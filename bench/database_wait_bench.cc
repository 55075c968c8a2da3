// Database wait benchmark: what a client of strova2d (plain mode) sees while
// its database does not serve it, with the service's default time-outs.
//  - SQLite, in rollback-journal mode (a connection string without
//    JournalMode=WAL), while another connection holds an exclusive
//    transaction, which keeps readers out: the time from connect to the
//    welcome, and from PASS to its reply.
//  - PostgreSQL (STROVA_TEST_PG_CONNSTR), reached through a proxy: the server
//    away (the proxy stopped: connections refused) and hung (the proxy held:
//    connections open, nothing answered; released after 40 s at the latest):
//    the time to the welcome and from PASS to its reply; and, with the server
//    away, 12 clients that each log in again as soon as a login failed, for a
//    few seconds: replies per second, and connections closed before their
//    welcome (by the limit of 16 connections before login per address, or
//    after five refused passwords).
// Usage: database_wait_bench [seconds of the retry run, default 5]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "client/command_client.h"
#include "db/db_logic.h"
#include "tests/db/tcp_proxy.h"
#include "tests/e2e/test_server.h"

namespace strova {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDatabaseKey[] = "SOFTWARE\\Velmora\\Services\\Database";

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Prints the time to the welcome and from PASS to its reply of one new
// client, and what it was answered.
void MeasureClient(const char* situation, uint16_t port) {
  CCommandClient client(ChannelMode::kPlain, 60000);
  Clock::time_point start = Clock::now();
  if (!client.Connect("127.0.0.1", port)) {
    printf("%-34s no welcome after %.0f ms: %s\n", situation, MillisSince(start),
           client.last_error().c_str());
    return;
  }
  const double welcome = MillisSince(start);
  CommandReply reply;
  client.Command(std::string("USER ") + bench::kBenchMember, &reply);
  start = Clock::now();
  bool answered = client.Command(std::string("PASS ") + bench::kBenchPassword, &reply);
  printf("%-34s welcome %8.1f ms, PASS reply %8.1f ms: %s\n", situation, welcome,
         MillisSince(start), answered ? reply.text.c_str() : client.last_error().c_str());
}

// Clients that log in again at once after each reply, for `seconds`.
void RetryingClients(uint16_t port, int count, double seconds) {
  std::atomic<long> replies{0}, refused{0};
  std::vector<std::thread> threads;
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      while (Clock::now() < end) {
        CCommandClient client(ChannelMode::kPlain, 10000);
        if (!client.Connect("127.0.0.1", port)) {
          ++refused;
          continue;
        }
        CommandReply reply;
        if (client.Command(std::string("USER ") + bench::kBenchMember, &reply) &&
            client.Command(std::string("PASS ") + bench::kBenchPassword, &reply)) {
          ++replies;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  printf("%-34s %d clients for %.0f s: %.0f replies/s, %ld connections closed before their "
         "welcome\n", "away, clients retrying:", count, seconds,
         static_cast<double>(replies) / seconds, refused.load());
}

e2e::TestServerOptions PlainOptions() {
  e2e::TestServerOptions options;
  options.plain_mode = true;
  options.user_count = 40;
  return options;
}

bool RunSqlite(const char* argv0) {
  e2e::TestServer server(PlainOptions());
  e2e::TestInstance& instance = server.instance();
  const std::string db = "Driver=SQLite3;Database=" + instance.Path("BrelDB.db") + ";Timeout=5000;";
  instance.SetString(kDatabaseKey, "SetDBType", "SQLITE");
  instance.SetString(kDatabaseKey, "ConnectionString", db);
  std::filesystem::create_directories(instance.Path("files"));
  instance.SetString(e2e::kServiceKey, "Home Directory", instance.Path("files"));
  if (!bench::FillDatabase(db, DBTYPE_SQLITE) || !bench::StartServer(&server, argv0)) return false;
  MeasureClient("SQLite, answering:", server.port());
  CDBLogic locker;
  locker.SetDBType(DBTYPE_SQLITE);
  locker.SetConnectionString(db);
  if (!locker.ExecuteSQL("BEGIN EXCLUSIVE")) return false;
  MeasureClient("SQLite, locked:", server.port());
  locker.ExecuteSQL("ROLLBACK");
  return server.Stop();
}

bool RunPostgres(const std::string& base, double seconds, const char* argv0) {
  const std::string schema = "wait_bench_" + std::to_string(getpid());
  CDBLogic admin;
  admin.SetDBType(DBTYPE_POSTGRESQL);
  admin.SetConnectionString(base);
  if (!admin.ExecuteSQL("CREATE SCHEMA " + schema)) return false;
  const std::string db = base + "ConnSettings=SET search_path TO " + schema + ";";
  bool ok = bench::FillDatabase(db, DBTYPE_POSTGRESQL);
  std::smatch port;
  ok = ok && std::regex_search(db, port, std::regex("Port=([0-9]+);"));
  if (ok) {
    TcpProxy proxy(static_cast<uint16_t>(std::stoi(port[1])));
    e2e::TestServer server(PlainOptions());
    e2e::TestInstance& instance = server.instance();
    instance.SetString(kDatabaseKey, "SetDBType", "POSTGRESQL");
    std::filesystem::create_directories(instance.Path("files"));
    instance.SetString(e2e::kServiceKey, "Home Directory", instance.Path("files"));
    ok = proxy.Start();
    instance.SetString(kDatabaseKey, "ConnectionString",
                       std::regex_replace(db, std::regex("Port=[0-9]+;"),
                                          "Port=" + std::to_string(proxy.port()) + ";"));
    ok = ok && bench::StartServer(&server, argv0);
    if (ok) {
      MeasureClient("PostgreSQL, answering:", server.port());
      proxy.Hold();
      {
        TcpProxyReleaser release(&proxy, std::chrono::seconds(40));
        MeasureClient("PostgreSQL, hung:", server.port());
      }
      proxy.Release();
      MeasureClient("PostgreSQL, answering again:", server.port());
      proxy.Stop();
      MeasureClient("PostgreSQL, away:", server.port());
      RetryingClients(server.port(), 12, seconds);
      ok = server.Stop();
    }
  }
  admin.ExecuteSQL("DROP SCHEMA " + schema + " CASCADE");
  return ok;
}

int Main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 5.0;
  if (seconds <= 0) seconds = 5.0;
  bench::RaiseFileLimit();
  bool ok = RunSqlite(argv[0]);
  const char* pg = getenv("STROVA_TEST_PG_CONNSTR");
  if (pg == nullptr || *pg == '\0') {
    printf("PostgreSQL: skipped (STROVA_TEST_PG_CONNSTR is not set)\n");
  } else {
    ok = RunPostgres(pg, seconds, argv[0]) && ok;
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) { return strova::Main(argc, argv); }
