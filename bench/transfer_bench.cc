// Transfer benchmark: starts its own strova2d (encoded mode, embedded SQLite,
// one member with W on the root) once with the data servers and once with
// classic data connections, and measures through the client library:
//   - one large download and one large upload (MB/s, and the server's CPU
//     per MB, which shows copying a fast machine hides);
//   - small downloads (4 KiB, each a whole PASV, RETR, data connection and
//     226) by C = 1, 16 and 64 concurrent clients for a few seconds:
//     transfers per second, p50 and p99 latency, server CPU per transfer.
// Usage: transfer_bench [seconds per small-file run, default 3] [large MiB, default 256]
// The server is found through STROVA2D_BIN_DIR, else beside this program's
// build directory (../service/strova2d).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "client/command_client.h"
#include "client/transfer_client.h"
#include "client/transfer_stream.h"
#include "db/db_logic.h"
#include "schema/schema.h"
#include "tests/e2e/test_server.h"

namespace strova {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMember[] = "bench";
constexpr char kPassword[] = "bench-pw";

// Counts what it is given and keeps nothing.
class CountingSink : public CDataSink {
 public:
  bool Write(const char* /*data*/, size_t n) override {
    m_nBytes += n;
    return true;
  }
  uint64_t bytes() const { return m_nBytes; }

 private:
  uint64_t m_nBytes = 0;
};

// `size` bytes of a repeating pattern, without holding them.
class PatternSource : public CDataSource {
 public:
  explicit PatternSource(uint64_t size) : m_nSize(size) {
    for (size_t i = 0; i < sizeof m_block; ++i) m_block[i] = static_cast<char>(i * 31);
  }
  uint64_t Size() const override { return m_nSize; }
  bool Read(char* buf, size_t n, size_t* got) override {
    uint64_t left = m_nSize - m_nDone;
    *got = static_cast<size_t>(std::min<uint64_t>({n, left, sizeof m_block}));
    std::copy(m_block, m_block + *got, buf);
    m_nDone += *got;
    return true;
  }

 private:
  uint64_t m_nSize;
  uint64_t m_nDone = 0;
  char m_block[65536];
};

bool FillDatabase(const std::string& connection_string) {
  CDBLogic db;
  db.SetDBType(DBTYPE_SQLITE);
  db.SetConnectionString(connection_string);
  return CreateSchema(&db) &&
         db.ExecuteSQL("INSERT INTO CD_MEMBER (K_MEMBERID, MEMBERID, PASSWD) VALUES (1, ?, ?)",
                       {std::string(kMember), std::string(kPassword)}) &&
         db.ExecuteSQL("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (1, '\\\\')") &&
         db.ExecuteSQL("INSERT INTO CB_UserAuthority (Authority, K_FolderID, K_MemberID) VALUES ('W', 1, 1)");
}

std::unique_ptr<CCommandClient> LogIn(uint16_t port, std::string* error) {
  auto client = std::make_unique<CCommandClient>(ChannelMode::kEncoded);
  CommandReply reply;
  if (!client->Connect("127.0.0.1", port) || !client->Command(std::string("USER ") + kMember, &reply) ||
      !client->Command(std::string("PASS ") + kPassword, &reply) || reply.code != 230) {
    *error = client->last_error().empty() ? reply.text : client->last_error();
    return nullptr;
  }
  return client;
}

// One large transfer: MB/s and the server's CPU per MB.
void RunLarge(const char* what, uint16_t port, pid_t pid, uint64_t bytes, bool upload) {
  std::string error;
  auto client = LogIn(port, &error);
  if (!client) {
    fprintf(stderr, "login failed: %s\n", error.c_str());
    return;
  }
  CTransferClient transfers(client.get());
  TransferResult result;
  double cpu = bench::CpuMicros(pid);
  Clock::time_point start = Clock::now();
  bool ran;
  if (upload) {
    PatternSource source(bytes);
    ran = transfers.Store("upload.bin", &source, &result);
  } else {
    CountingSink sink;
    ran = transfers.Retrieve("large.bin", 0, &sink, &result);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double server_cpu = bench::CpuMicros(pid) - cpu;
  if (!ran || !result.succeeded()) {
    fprintf(stderr, "%s failed: %s %s\n", what, transfers.last_error().c_str(), result.closing.text.c_str());
    return;
  }
  double mb = static_cast<double>(bytes) / 1e6;
  printf("  %-22s %10.0f MB/s %14.1f server CPU us/MB\n", what, mb / seconds, server_cpu / mb);
}

struct SmallRun {
  uint64_t transfers = 0;
  uint64_t errors = 0;
  std::vector<double> latencies_us;
  double server_cpu_us = 0;
  double own_cpu_us = 0;
  double seconds = 0;
};

// C clients, each logged in once, downloading the small file over and over.
SmallRun RunSmall(uint16_t port, pid_t pid, int count, double seconds) {
  SmallRun run;
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(count));
  std::vector<uint64_t> errors(static_cast<size_t>(count), 0);
  std::vector<std::unique_ptr<CCommandClient>> clients;
  for (int i = 0; i < count; ++i) {
    std::string error;
    clients.push_back(LogIn(port, &error));
    if (!clients.back()) {
      fprintf(stderr, "login failed: %s\n", error.c_str());
      return run;
    }
  }
  double cpu = bench::CpuMicros(pid);
  double own = bench::CpuMicros(getpid());
  Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      CTransferClient transfers(clients[static_cast<size_t>(i)].get());
      while (!stop.load()) {
        CountingSink sink;
        TransferResult result;
        Clock::time_point t0 = Clock::now();
        if (!transfers.Retrieve("small.bin", 0, &sink, &result) || !result.succeeded()) {
          if (errors[static_cast<size_t>(i)]++ == 0) {
            fprintf(stderr, "  client %d: %s (%s)\n", i, transfers.last_error().c_str(), result.closing.text.c_str());
          }
          continue;
        }
        latencies[static_cast<size_t>(i)].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& t : threads) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.server_cpu_us = bench::CpuMicros(pid) - cpu;
  run.own_cpu_us = bench::CpuMicros(getpid()) - own;
  for (int i = 0; i < count; ++i) {
    run.errors += errors[static_cast<size_t>(i)];
    run.latencies_us.insert(run.latencies_us.end(), latencies[static_cast<size_t>(i)].begin(),
                            latencies[static_cast<size_t>(i)].end());
  }
  run.transfers = run.latencies_us.size();
  return run;
}

bool RunPath(const char* name, int data_server_type, double seconds, uint64_t large_bytes, const char* argv0) {
  e2e::TestServerOptions options;
  options.data_server_type = data_server_type;
  options.user_count = 1;
  options.max_user_count = 200;
  options.pasv_port_count = 10;
  options.before_login_per_address = 1000;
  options.threads = std::max(2u, std::thread::hardware_concurrency());
  e2e::TestServer server(options);
  e2e::TestInstance& instance = server.instance();
  if (!FillDatabase("Driver=SQLite3;Database=" + instance.Path("BrelDB.db") +
                    ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;")) {
    fprintf(stderr, "%s: the database could not be filled\n", name);
    return false;
  }
  std::string home = instance.Path("files");
  std::filesystem::create_directories(home);
  instance.SetString(e2e::kServiceKey, "Home Directory", home);
  {
    std::ofstream small(home + "/small.bin", std::ios::binary);
    small << std::string(4096, 's');
    std::ofstream large(home + "/large.bin", std::ios::binary);
    std::string block(1 << 20, 'L');
    for (uint64_t i = 0; i < large_bytes / block.size(); ++i) large << block;
  }
  if (!bench::StartServer(&server, argv0)) return false;
  pid_t pid = server.process().pid();
  printf("%s: strova2d pid %d, %u completion threads\n", name, pid, options.threads);
  RunLarge("download", server.port(), pid, large_bytes, false);
  RunLarge("upload", server.port(), pid, large_bytes, true);
  printf("  %8s %12s %10s %10s %24s %24s %8s\n", "clients", "transfers/s", "p50 us", "p99 us",
         "server CPU us/transfer", "bench CPU us/transfer", "errors");
  // The classic path has ten passive ports: at most ten transfers at once.
  std::vector<int> counts = data_server_type == 1 ? std::vector<int>{1, 8} : std::vector<int>{1, 16, 64};
  for (int count : counts) {
    SmallRun run = RunSmall(server.port(), pid, count, seconds);
    double n = run.transfers == 0 ? 1 : static_cast<double>(run.transfers);
    printf("  %8d %12.0f %10.0f %10.0f %24.1f %24.1f %8llu\n", count, run.transfers / run.seconds,
           bench::Percentile(run.latencies_us, 0.5), bench::Percentile(run.latencies_us, 0.99),
           run.server_cpu_us / n, run.own_cpu_us / n, static_cast<unsigned long long>(run.errors));
  }
  return true;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  uint64_t large_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  strova::bench::RaiseFileLimit();
  bool ok = strova::RunPath("data servers", 0, seconds, large_mib << 20, argv[0]);
  ok = strova::RunPath("classic data connections", 1, seconds, large_mib << 20, argv[0]) && ok;
  return ok ? 0 : 1;
}
