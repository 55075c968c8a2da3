// Farm benchmark: logins per second through HAProxy (the guide's
// configuration, docs/farm/haproxy.cfg.in) in front of 1, 2 and 3 strova2d
// instances on one PostgreSQL schema, 50 clients logging in again and again
// (connect, welcome, USER, PASS, close) through the balancer; then the same
// with the database 2 ms away (each way, through the head-of-line
// benchmark's delaying proxy). Prints logins/s, p50 and p99 latency, and the
// ratio to one instance. Every instance and the balancer run on this
// machine, on loopback addresses (127.0.0.10 the balancer, 127.0.0.11 up the
// instances), so the ratio shows what the instances add on a machine whose
// cores they share, not what machines of their own would.
// Usage: farm_bench [seconds per run, default 3] [clients, default 50]
// Needs STROVA_TEST_PG_CONNSTR and Debian's haproxy.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_login.h"
#include "bench/bench_support.h"
#include "bench/delay_proxy.h"
#include "tests/e2e/farm_config.h"
#include "tests/e2e/free_port.h"
#include "tests/e2e/test_server.h"
#include "tests/support/temp_dir.h"

namespace strova {
namespace {

// Clients logging in at once (the second argument).
int g_nClients = 50;

// Logins/s through a balancer in front of `instances` instances on the
// database of connection_string; 0 when something failed.
double RunFarm(int instances, const std::string& connection_string, double seconds, const char* argv0) {
  TempDir scratch;
  const std::string home = scratch.path() + "/files";
  std::filesystem::create_directories(home);
  std::vector<std::unique_ptr<e2e::TestServer>> servers;
  std::map<std::string, std::string> values{{"BALANCER", e2e::kBalancerAddress}};
  for (int i = 1; i <= instances; ++i) {
    e2e::TestServerOptions options = bench::LoginServerOptions();
    options.listen_address = e2e::FarmInstanceAddress(i);
    servers.push_back(std::make_unique<e2e::TestServer>(options));
    e2e::TestInstance& instance = servers.back()->instance();
    bench::UseDatabase(&instance, DBTYPE_POSTGRESQL, connection_string);
    instance.SetString(e2e::kServiceKey, "Home Directory", home);
    instance.SetString(e2e::kServiceKey, "Trusted proxy addresses", e2e::kBalancerAddress);
    instance.SetString(e2e::kServiceKey, "Custom PASV address", e2e::kBalancerAddress);
    if (!bench::StartServer(servers.back().get(), argv0)) return 0;
    const std::string n = std::to_string(i);
    values["INSTANCE" + n] = e2e::FarmInstanceAddress(i);
    values["COMMAND_PORT" + n] = std::to_string(servers.back()->port());
    values["DATA" + n + "_MIN"] = std::to_string(servers.back()->pasv_min_port());
    values["DATA" + n + "_MAX"] = std::to_string(servers.back()->pasv_max_port());
  }
  const uint16_t port = e2e::FindFreePort();
  values["COMMAND_PORT"] = std::to_string(port);
  const std::string config = e2e::RenderFarmConfig(e2e::FarmConfigTemplate(), values, instances);
  e2e::ChildProgram haproxy;
  std::string error;
  if (!e2e::StartHAProxy(config, scratch.path(), port, false, &haproxy, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 0;
  }
  // Every instance opens its database connections before anything counts.
  bench::RunLogins(e2e::kBalancerAddress, port, g_nClients, 0.5);
  bench::LoginRun run = bench::RunLogins(e2e::kBalancerAddress, port, g_nClients, seconds);
  haproxy.Signal(SIGTERM);
  e2e::ProgramResult ignored;
  haproxy.Wait(10000, &ignored);
  if (!run.error.empty() || run.logins == 0) {
    fprintf(stderr, "%d instances: the run failed: %s\n", instances, run.error.c_str());
    return 0;
  }
  const double rate = static_cast<double>(run.logins) / run.seconds;
  printf("%10d %10.0f %10.1f %10.1f", instances, rate, bench::Percentile(run.latencies_us, 0.50),
         bench::Percentile(run.latencies_us, 0.99));
  return rate;
}

bool RunSeries(const char* label, const std::string& connection_string, double seconds, const char* argv0) {
  printf("%s, %d clients\n%10s %10s %10s %10s %10s\n", label, g_nClients, "instances", "logins/s", "p50 us",
         "p99 us", "ratio");
  double one = 0;
  for (int instances = 1; instances <= e2e::kMaxFarmInstances; ++instances) {
    const double rate = RunFarm(instances, connection_string, seconds, argv0);
    if (rate == 0) return false;
    if (instances == 1) one = rate;
    printf(" %10.2f\n", rate / one);
  }
  printf("\n");
  return true;
}

int Main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  if (seconds <= 0) seconds = 3.0;
  if (argc > 2 && atoi(argv[2]) > 0) g_nClients = atoi(argv[2]);
  const char* pg = getenv("STROVA_TEST_PG_CONNSTR");
  if (pg == nullptr || *pg == '\0') {
    printf("skipped: STROVA_TEST_PG_CONNSTR is not set\n");
    return 0;
  }
  if (!e2e::HAProxyInstalled()) {
    printf("skipped: haproxy is not installed\n");
    return 0;
  }
  bench::RaiseFileLimit();
  bench::PostgresSchema schema(pg, "farm_bench_");
  if (!schema.created() || !bench::FillDatabase(schema.ConnectionString(), DBTYPE_POSTGRESQL)) {
    fprintf(stderr, "the PostgreSQL schema could not be made\n");
    return 1;
  }
  bool ok = RunSeries("PostgreSQL on this machine", schema.ConnectionString(), seconds, argv[0]);
  const std::string base = pg;
  const std::string port = bench::ConnectionValue(base, "Port");
  bench::DelayProxy proxy(static_cast<uint16_t>(atoi(port.c_str())), std::chrono::milliseconds(2));
  if (!proxy.Start()) {
    fprintf(stderr, "the delaying proxy could not start\n");
    return 1;
  }
  std::string proxied = base;
  const std::string field = ";Port=" + port + ";";
  proxied.replace(proxied.find(field), field.size(), ";Port=" + std::to_string(proxy.port()) + ";");
  ok = RunSeries("PostgreSQL 2 ms away", schema.ConnectionString(proxied), seconds, argv[0]) && ok;
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) { return strova::Main(argc, argv); }
