// Farm benchmark: logins per second through HAProxy (the guide's
// configuration, docs/farm/haproxy.cfg.in) in front of 1, 2 and 3 strova2d
// instances on one PostgreSQL schema, 50 clients logging in again and again
// (connect, welcome, USER, PASS, close) through the balancer; then the same
// with the database 2 ms away (each way, through the head-of-line
// benchmark's delaying proxy). Prints logins/s, p50 and p99 latency, and the
// ratio to one instance; then the aggregate rate of 4 KiB downloads by as
// many clients (each logged in once, then RETR again and again), and of one
// large download each by kLargeClients clients at once. Every instance and
// the balancer run on this machine, on loopback addresses (127.0.0.10 the
// balancer, 127.0.0.11 up the instances); each instance is pinned to cores
// of its own (all its threads), so that the instances do not share cores,
// though they share the machine with the balancer, the clients and
// PostgreSQL.
// Usage: farm_bench [seconds per run, default 3] [clients, default 50]
//                   [large file MiB, default 1024] [cores per instance,
//                   default 2; 0: no pinning]
// Needs STROVA_TEST_PG_CONNSTR and Debian's haproxy.
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_login.h"
#include "bench/bench_support.h"
#include "bench/delay_proxy.h"
#include "client/command_client.h"
#include "client/transfer_client.h"
#include "tests/e2e/farm_config.h"
#include "tests/e2e/free_port.h"
#include "tests/e2e/test_server.h"
#include "tests/support/temp_dir.h"

namespace strova {
namespace {

// Clients logging in at once (the second argument), and downloading 4 KiB
// (at most kMaxDownloadClients).
int g_nClients = 50;
constexpr int kMaxDownloadClients = 50;
// The large file's size (the third argument, in MiB).
uint64_t g_nLargeBytes = uint64_t{1024} << 20;
// Cores each instance is pinned to (the fourth argument), from kFirstCore on.
int g_nCoresPerInstance = 2;
constexpr int kFirstCore = 1;
// Clients downloading the large file at once.
constexpr int kLargeClients = 6;
constexpr char kSmallName[] = "small.bin";
constexpr char kLargeName[] = "large.bin";
constexpr size_t kSmallBytes = 4096;
// Command workers per instance: each holds up to two database connections,
// and three instances must stay within the test server's max_connections
// (300) with room for the benchmark's own.
constexpr uint32_t kCommandWorkers = 40;

// What one farm did.
struct FarmRates {
  double logins = 0;       // per second
  double small_files = 0;  // 4 KiB downloads per second
  double small_mib = 0;    // MiB/s of them
  double large_mib = 0;    // MiB/s of the large downloads together
};

// Throws the downloaded bytes away, counting them.
class CountingSink : public CDataSink {
 public:
  bool Write(const char* /*data*/, size_t n) override {
    bytes += n;
    return true;
  }
  uint64_t bytes = 0;
};

// Pins every thread of the process to cores [first, first + count).
void PinProcess(pid_t pid, int first, int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int core = first; core < first + count; ++core) CPU_SET(core % CPU_SETSIZE, &set);
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const pid_t tid = static_cast<pid_t>(atoi(task.path().filename().c_str()));
    if (sched_setaffinity(tid, sizeof(set), &set) != 0) perror("sched_setaffinity");
  }
}

// The benchmark member logged in through the balancer; nullptr on failure.
std::unique_ptr<CCommandClient> LoggedIn(uint16_t port) {
  auto client = std::make_unique<CCommandClient>(ChannelMode::kEncoded);
  CommandReply reply;
  if (!client->Connect(e2e::kBalancerAddress, port) ||
      !client->Command(std::string("USER ") + bench::kBenchMember, &reply) ||
      !client->Command(std::string("PASS ") + bench::kBenchPassword, &reply) || reply.code != 230) {
    fprintf(stderr, "login: %s %s\n", client->last_error().c_str(), reply.text.c_str());
    return nullptr;
  }
  return client;
}

// `clients` clients, each logged in once, download `name` until `seconds`
// have passed (once each when `seconds` is 0). The bytes per second of all
// together, and *files the downloads per second; 0 on a failure.
double RunDownloads(uint16_t port, int clients, const char* name, double seconds, double* files) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::unique_ptr<CCommandClient>> sessions;
  for (int i = 0; i < clients; ++i) {
    sessions.push_back(LoggedIn(port));
    if (!sessions.back()) return 0;
  }
  std::atomic<uint64_t> bytes{0};
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (auto& session : sessions) {
    threads.emplace_back([&, client = session.get()] {
      CTransferClient transfers(client);
      do {
        CountingSink sink;
        TransferResult result;
        if (!transfers.Retrieve(name, 0, &sink, &result) || !result.succeeded()) {
          if (!failed.exchange(true)) fprintf(stderr, "RETR %s: %s %s\n", name, transfers.last_error().c_str(), result.closing.text.c_str());
          return;
        }
        bytes += sink.bytes;
        ++done;
      } while (!failed && Clock::now() < end);
    });
  }
  for (std::thread& t : threads) t.join();
  if (failed) return 0;
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  *files = static_cast<double>(done.load()) / took;
  return static_cast<double>(bytes.load()) / took;
}

// Logins/s and download rates through a balancer in front of `instances`
// instances on the database of connection_string; logins 0 when something
// failed.
FarmRates RunFarm(int instances, const std::string& connection_string, double seconds, const char* argv0) {
  FarmRates rates;
  TempDir scratch;
  const std::string home = scratch.path() + "/files";
  std::filesystem::create_directories(home);
  {
    std::ofstream(home + "/" + kSmallName, std::ios::binary) << std::string(kSmallBytes, 's');
    std::ofstream large(home + "/" + kLargeName, std::ios::binary);
    const std::string block(1 << 20, 'l');
    for (uint64_t written = 0; written < g_nLargeBytes; written += block.size()) large << block;
  }
  std::vector<std::unique_ptr<e2e::TestServer>> servers;
  std::map<std::string, std::string> values{{"BALANCER", e2e::kBalancerAddress}};
  for (int i = 1; i <= instances; ++i) {
    e2e::TestServerOptions options = bench::LoginServerOptions();
    options.listen_address = e2e::FarmInstanceAddress(i);
    // A passive port for each downloading client.
    options.pasv_port_count = kMaxDownloadClients + 8;
    servers.push_back(std::make_unique<e2e::TestServer>(options));
    e2e::TestInstance& instance = servers.back()->instance();
    bench::UseDatabase(&instance, DBTYPE_POSTGRESQL, connection_string);
    instance.SetString(e2e::kServiceKey, "Home Directory", home);
    instance.SetDword(e2e::kServiceKey, "Number of command workers", kCommandWorkers);
    instance.SetString(e2e::kServiceKey, "Trusted proxy addresses", e2e::kBalancerAddress);
    instance.SetString(e2e::kServiceKey, "Custom PASV address", e2e::kBalancerAddress);
    if (!bench::StartServer(servers.back().get(), argv0)) return rates;
    if (g_nCoresPerInstance > 0) {
      PinProcess(servers.back()->process().pid(), kFirstCore + (i - 1) * g_nCoresPerInstance, g_nCoresPerInstance);
    }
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
    return rates;
  }
  // Every instance opens its database connections before anything counts.
  bench::RunLogins(e2e::kBalancerAddress, port, g_nClients, 0.5);
  bench::LoginRun run = bench::RunLogins(e2e::kBalancerAddress, port, g_nClients, seconds);
  double small_files = 0;
  const double small =
      RunDownloads(port, std::min(g_nClients, kMaxDownloadClients), kSmallName, seconds, &small_files);
  double large_files = 0;
  const double large = RunDownloads(port, kLargeClients, kLargeName, 0, &large_files);
  haproxy.Signal(SIGTERM);
  e2e::ProgramResult ignored;
  haproxy.Wait(10000, &ignored);
  if (!run.error.empty() || run.logins == 0 || small == 0 || large == 0) {
    fprintf(stderr, "%d instances: the run failed: %s\n", instances, run.error.c_str());
    return rates;
  }
  rates.logins = static_cast<double>(run.logins) / run.seconds;
  rates.small_files = small_files;
  rates.small_mib = small / (1 << 20);
  rates.large_mib = large / (1 << 20);
  printf("%10d %10.0f %10.1f %10.1f", instances, rates.logins, bench::Percentile(run.latencies_us, 0.50),
         bench::Percentile(run.latencies_us, 0.99));
  return rates;
}

bool RunSeries(const char* label, const std::string& connection_string, double seconds, const char* argv0) {
  printf("%s, %d clients (4 KiB downloads: %d; %llu MiB downloads: %d at once)\n"
         "%10s %10s %10s %10s %10s %12s %10s %10s %12s %10s\n",
         label, g_nClients, std::min(g_nClients, kMaxDownloadClients), static_cast<unsigned long long>(g_nLargeBytes >> 20), kLargeClients, "instances",
         "logins/s", "p50 us", "p99 us", "ratio", "4 KiB RETR/s", "MiB/s", "ratio", "large MiB/s", "ratio");
  FarmRates one;
  for (int instances = 1; instances <= e2e::kMaxFarmInstances; ++instances) {
    const FarmRates rates = RunFarm(instances, connection_string, seconds, argv0);
    if (rates.logins == 0) return false;
    if (instances == 1) one = rates;
    printf(" %10.2f %12.0f %10.1f %10.2f %12.0f %10.2f\n", rates.logins / one.logins, rates.small_files,
           rates.small_mib, rates.small_files / one.small_files, rates.large_mib, rates.large_mib / one.large_mib);
  }
  printf("\n");
  return true;
}

int Main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  if (seconds <= 0) seconds = 3.0;
  if (argc > 2 && atoi(argv[2]) > 0) g_nClients = atoi(argv[2]);
  if (argc > 3 && atoi(argv[3]) > 0) g_nLargeBytes = static_cast<uint64_t>(atoi(argv[3])) << 20;
  if (argc > 4) g_nCoresPerInstance = atoi(argv[4]);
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
