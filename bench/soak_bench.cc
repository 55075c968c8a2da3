// Soak benchmark: C clients at once for D seconds against one strova2d (data
// servers by default, encoded mode, embedded SQLite), each doing a random
// mix of login, listing, upload, download from a restart offset, append,
// rename, mkdir and removal in a folder of its own, and checking every
// transfer against what it knows the file holds (FNV-1a of the bytes).
// Prints operations per second, the operations by kind, the failures by
// command and reply code, and the server's open descriptors and resident
// memory before the clients come and after they have left.
//
// The run fails (exit 1) when a transfer's bytes differ from the file's,
// when a reply or a client step fails, or when the server's descriptors (the
// database's pooled connections left out) have not come back to their start
// value, or its resident memory not back near its start value, within the
// settle time after the last client left. The
// start values are taken after a warm-up of W seconds of the same load, once
// its clients have left, so that what the server and its allocator keep for
// good (slot records, thread stacks and arenas, the database's pages) is in
// them and what grows after it is what the load leaves behind.
//
// Usage: soak_bench [--clients C (200)] [--seconds D (600)] [--warm W (10)]
//          [--settle S (20)] [--classic] [--plain] [--seed N]
// The server is found through STROVA2D_BIN_DIR, else beside this program's
// build directory (../service/strova2d).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "client/command_client.h"
#include "client/transfer_client.h"
#include "client/transfer_stream.h"
#include "db/db_logic.h"
#include "tests/e2e/process_probe.h"
#include "tests/e2e/test_server.h"

namespace strova {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int clients = 200;
  double seconds = 600;
  double settle = 20;
  double warm = 10;
  bool classic = false;
  bool plain = false;
  uint64_t seed = 1;
};

// The server's command workers (see the start).
constexpr uint32_t kWorkers = 16;

// Resident memory may stay this far above its start value: the allocator
// keeps some of what the busiest moment took.
constexpr long kRssSlackKiB = 16 * 1024;
constexpr double kRssSlackShare = 0.25;

Clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// What all clients report: operations by kind, failures by what failed.
class Tally {
 public:
  void Op(const std::string& kind) {
    std::lock_guard<std::mutex> lock(m_mu);
    ++m_ops[kind];
  }
  void Failure(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mu);
    ++m_failures[what];
  }
  long TotalOps() {
    std::lock_guard<std::mutex> lock(m_mu);
    long total = 0;
    for (const auto& [kind, n] : m_ops) total += n;
    return total;
  }
  long TotalFailures() {
    std::lock_guard<std::mutex> lock(m_mu);
    long total = 0;
    for (const auto& [what, n] : m_failures) total += n;
    return total;
  }
  void Print() {
    std::lock_guard<std::mutex> lock(m_mu);
    printf("operations by kind:\n");
    for (const auto& [kind, n] : m_ops) printf("  %-10s %8ld\n", kind.c_str(), n);
    printf("failures by command and reply code: %s\n", m_failures.empty() ? "none" : "");
    for (const auto& [what, n] : m_failures) printf("  %-40s %8ld\n", what.c_str(), n);
  }

 private:
  std::mutex m_mu;
  std::map<std::string, long> m_ops;
  std::map<std::string, long> m_failures;
};

// One client: a session, its folder, and what it knows its files hold.
class SoakClient {
 public:
  SoakClient(int index, uint16_t port, const Options& opt, Tally* tally)
      : m_nPort(port),
        m_mode(opt.plain ? ChannelMode::kPlain : ChannelMode::kEncoded),
        m_strFolder("/soak" + std::to_string(index)),
        m_random(opt.seed * 7919 + index),
        m_pTally(tally) {}

  // Logs in, makes the folder, stores one file; false when that failed.
  bool WarmUp() {
    CommandReply reply;
    if (!LogIn() || !Ask("MKD " + m_strFolder, &reply)) return false;
    Upload();
    m_pCommand.reset();
    return m_Files.size() == 1;
  }

  // Random operations until `deadline`; leaves by closing the session.
  void Run(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      if (!m_pCommand && !LogIn()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      switch (Pick(10)) {
        case 0: m_pCommand.reset(); LogIn(); break;
        case 1: List(); break;
        case 2: case 3: Upload(); break;
        case 4: case 5: Download(); break;
        case 6: Append(); break;
        case 7: Rename(); break;
        case 8: MakeDir(); break;
        case 9: Remove(); break;
      }
    }
    m_pCommand.reset();
  }

 private:
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }
  std::string RandomBytes(size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(m_random());
    return bytes;
  }
  // A size up to 256 KiB, most of them small.
  size_t RandomSize() { return Pick(4) == 0 ? Pick(256 << 10) : Pick(8 << 10); }
  std::string NewName(const char* prefix) { return m_strFolder + "/" + prefix + std::to_string(++m_nNames); }
  template <typename Map>
  std::string AnyKey(const Map& map) {
    auto it = map.begin();
    std::advance(it, Pick(map.size()));
    return it->first;
  }

  // A client step failed: the session is dropped, the next step logs in.
  void ClientFailure(const char* command, const std::string& error) {
    m_pTally->Failure(std::string(command) + " client: " + error.substr(0, 60));
    m_pCommand.reset();
  }
  void ReplyFailure(const char* command, const CommandReply& reply) {
    m_pTally->Failure(std::string(command) + " " + std::to_string(reply.code));
  }

  bool LogIn() {
    m_pCommand = std::make_unique<CCommandClient>(m_mode, 30000);
    CommandReply reply;
    if (!m_pCommand->Connect("127.0.0.1", m_nPort)) {
      ClientFailure("connect", m_pCommand->last_error());
      return false;
    }
    if (!Ask(std::string("USER ") + bench::kBenchMember, &reply, "USER") ||
        !Ask(std::string("PASS ") + bench::kBenchPassword, &reply, "PASS")) {
      m_pCommand.reset();
      return false;
    }
    m_pTally->Op("login");
    return true;
  }

  // One command whose reply must be 2xx or 3xx.
  bool Ask(const std::string& line, CommandReply* reply, const char* kind = nullptr) {
    std::string command = kind ? kind : line.substr(0, line.find(' '));
    if (!m_pCommand->Command(line, reply)) {
      ClientFailure(command.c_str(), m_pCommand->last_error());
      return false;
    }
    if (reply->code / 100 != 2 && reply->code / 100 != 3) {
      ReplyFailure(command.c_str(), *reply);
      return false;
    }
    return true;
  }

  // The transfer ran and the server confirmed it; counts the failure else.
  bool Transferred(const char* command, CTransferClient& transfers, bool ran, const TransferResult& result) {
    if (!ran) {
      ClientFailure(command, transfers.last_error());
      return false;
    }
    if (!result.succeeded()) {
      if (result.closing.code / 100 == 2) {
        m_pTally->Failure(std::string(command) + " data incomplete");
      } else {
        ReplyFailure(command, result.closing);
      }
      return false;
    }
    return true;
  }

  void List() {
    CTransferClient transfers(m_pCommand.get());
    TransferResult result;
    bool ran = transfers.List("LTPN", m_strFolder, &result);
    if (!Transferred("LTPN", transfers, ran, result)) return;
    // Every file and folder of the session's own is listed.
    size_t names = 0;
    for (std::string line : result.lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      for (const auto& [path, content] : m_Files) {
        if (line.ends_with(" " + path.substr(m_strFolder.size() + 1))) ++names;
      }
    }
    if (names < m_Files.size()) m_pTally->Failure("LTPN missing names");
    m_pTally->Op("list");
  }

  // STOR (or APPE) of bytes to path; false, counted, when it failed.
  bool Put(bool append, const std::string& path, const std::string& bytes) {
    CTransferClient transfers(m_pCommand.get());
    CStringSource source(bytes);
    TransferResult result;
    bool ran = append ? transfers.Append(path, &source, &result) : transfers.Store(path, &source, &result);
    if (Transferred(append ? "APPE" : "STOR", transfers, ran, result)) return true;
    // What the file holds now is not known: it is not used again.
    m_Files.erase(path);
    return false;
  }

  void Upload() {
    std::string path = m_Files.empty() || Pick(3) != 0 ? NewName("f") : AnyKey(m_Files);
    std::string bytes = RandomBytes(RandomSize());
    if (!Put(false, path, bytes)) return;
    m_Files[path] = bytes;
    m_pTally->Op("upload");
  }

  void Download() {
    if (m_Files.empty()) return Upload();
    std::string path = AnyKey(m_Files);
    const std::string& content = m_Files[path];
    uint64_t offset = Pick(2) == 0 ? 0 : Pick(content.size() + 1);
    std::string received;
    CTransferClient transfers(m_pCommand.get());
    CStringSink sink(&received);
    TransferResult result;
    bool ran = transfers.Retrieve(path, offset, &sink, &result);
    if (!Transferred("RETR", transfers, ran, result)) return;
    if (Fnv1a(received) != Fnv1a(content.substr(offset))) m_pTally->Failure("RETR checksum");
    m_pTally->Op("download");
  }

  void Append() {
    if (m_Files.empty()) return Upload();
    std::string path = AnyKey(m_Files);
    std::string bytes = RandomBytes(1 + Pick(16 << 10));
    if (!Put(true, path, bytes)) return;
    m_Files[path] += bytes;
    m_pTally->Op("append");
  }

  void Rename() {
    if (m_Files.empty()) return Upload();
    std::string from = AnyKey(m_Files);
    std::string to = NewName("r");
    CommandReply reply;
    if (!Ask("RNFR " + from, &reply) || !Ask("RNTO " + to, &reply)) return;
    m_Files[to] = std::move(m_Files[from]);
    m_Files.erase(from);
    m_pTally->Op("rename");
  }

  void MakeDir() {
    std::string path = NewName("d");
    CommandReply reply;
    if (!Ask("MKD " + path, &reply)) return;
    m_Dirs[path] = true;
    m_pTally->Op("mkdir");
  }

  void Remove() {
    CommandReply reply;
    if (!m_Dirs.empty() && Pick(2) == 0) {
      std::string path = AnyKey(m_Dirs);
      if (!Ask("RMD " + path, &reply)) return;
      m_Dirs.erase(path);
    } else if (!m_Files.empty()) {
      std::string path = AnyKey(m_Files);
      if (!Ask("DELE " + path, &reply)) return;
      m_Files.erase(path);
    } else {
      return;
    }
    m_pTally->Op("remove");
  }

  const uint16_t m_nPort;
  const ChannelMode m_mode;
  const std::string m_strFolder;
  std::mt19937_64 m_random;
  Tally* const m_pTally;
  std::unique_ptr<CCommandClient> m_pCommand;
  std::map<std::string, std::string> m_Files;  // path -> content
  std::map<std::string, bool> m_Dirs;
  int m_nNames = 0;
};

bool ParseOptions(int argc, char** argv, Options* opt) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--clients" && (v = value())) {
      opt->clients = atoi(v);
    } else if (arg == "--seconds" && (v = value())) {
      opt->seconds = atof(v);
    } else if (arg == "--settle" && (v = value())) {
      opt->settle = atof(v);
    } else if (arg == "--warm" && (v = value())) {
      opt->warm = atof(v);
    } else if (arg == "--seed" && (v = value())) {
      opt->seed = strtoull(v, nullptr, 10);
    } else if (arg == "--classic") {
      opt->classic = true;
    } else if (arg == "--plain") {
      opt->plain = true;
    } else {
      fprintf(stderr, "usage: %s [--clients C] [--seconds D] [--warm W] [--settle S] [--classic] [--plain] [--seed N]\n",
              argv[0]);
      return false;
    }
  }
  return opt->clients > 0 && opt->seconds > 0;
}

// Runs the clients on threads of their own, each calling `step`.
void RunAll(std::vector<std::unique_ptr<SoakClient>>& clients, const std::function<void(SoakClient*)>& step) {
  std::vector<std::thread> threads;
  for (auto& client : clients) threads.emplace_back([&step, c = client.get()] { step(c); });
  for (std::thread& t : threads) t.join();
}

// The service log's warnings and errors (the first few), which tell why the
// server refused or dropped a connection.
void PrintServerComplaints(const std::string& log) {
  constexpr int kMaxLines = 20;
  int shown = 0;
  size_t begin = 0;
  while (begin < log.size() && shown < kMaxLines) {
    size_t end = log.find('\n', begin);
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + begin, end - begin);
    for (const char* mark : {"[WARING]", "[WARNING]", "[ERROR]", "[Error]"}) {
      if (line.find(mark) == std::string_view::npos) continue;
      printf("  server log: %.*s\n", static_cast<int>(line.size()), line.data());
      ++shown;
      break;
    }
    begin = end + 1;
  }
}

int Soak(const Options& opt, const char* argv0) {
  bench::RaiseFileLimit();
  e2e::TestServerOptions options;
  options.plain_mode = opt.plain;
  options.data_server_type = opt.classic ? 1 : 0;
  options.user_count = 1;
  // A client that drops its session connects again at once, and its old
  // connection holds a slot until the server has seen it close: on a busy
  // machine that takes a moment. So there are two slots per client.
  options.max_user_count = static_cast<uint32_t>(2 * opt.clients + 8);
  options.before_login_per_address = static_cast<uint32_t>(2 * opt.clients + 8);
  options.data_without_id_per_address = static_cast<uint32_t>(2 * opt.clients + 8);
  options.before_login = static_cast<uint32_t>(2 * opt.clients + 8);
  options.per_member = static_cast<uint32_t>(2 * opt.clients + 8);
  options.pasv_port_count = opt.classic ? std::min(opt.clients + 8, 2000) : 4;
  options.threads = std::max(2u, std::thread::hardware_concurrency());
  e2e::TestServer server(options);
  e2e::TestInstance& instance = server.instance();
  {
    const std::string connection = "Driver=SQLite3;Database=" + instance.Path("BrelDB.db") +
                                   ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;";
    // Removal and renaming need "D": the member gets it on the root.
    CDBLogic db;
    db.SetDBType(DBTYPE_SQLITE);
    db.SetConnectionString(connection);
    if (!bench::FillDatabase(connection, DBTYPE_SQLITE) ||
        !db.ExecuteSQL("UPDATE CB_UserAuthority SET Authority = 'D'")) {
      fprintf(stderr, "the database could not be filled\n");
      return 1;
    }
  }
  const std::string home = instance.Path("files");
  std::filesystem::create_directories(home);
  instance.SetString(e2e::kServiceKey, "Home Directory", home);
  // Each command worker that has used the database keeps a pooled connection
  // (its descriptors and page cache) for good. With few enough workers for
  // the warm-up to keep every one busy, all of them are in the start values;
  // with the default (64 or more) a later peak of the load could still add
  // connections after the warm-up, up to the pool's bound, which is no leak.
  instance.SetDword(e2e::kServiceKey, "Number of command workers", kWorkers);
  if (!bench::StartServer(&server, argv0)) return 1;
  const pid_t pid = server.process().pid();
  const std::string database = instance.Path("BrelDB.db");
  printf("strova2d pid %d, %s, %s mode, %d clients for %.0f s\n", pid,
         opt.classic ? "classic data connections" : "data servers", opt.plain ? "plain" : "encoded",
         opt.clients, opt.seconds);

  Tally tally;
  std::vector<std::unique_ptr<SoakClient>> clients;
  for (int i = 0; i < opt.clients; ++i) clients.push_back(std::make_unique<SoakClient>(i, server.port(), opt, &tally));
  std::atomic<int> warm_failures{0};
  RunAll(clients, [&](SoakClient* c) {
    if (!c->WarmUp()) ++warm_failures;
  });
  if (warm_failures > 0) {
    fprintf(stderr, "%d clients failed their warm-up\n", warm_failures.load());
    tally.Print();
    return 1;
  }
  const auto warm_deadline = Clock::now() + Seconds(opt.warm);
  RunAll(clients, [warm_deadline](SoakClient* c) { c->Run(warm_deadline); });
  // The warm-up's sessions have gone once the descriptors hold still for a
  // second.
  int fd_start = e2e::OpenDescriptors(pid, database);
  const auto calm_deadline = Clock::now() + Seconds(opt.settle);
  for (int same = 0; same < 5 && Clock::now() < calm_deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int fds = e2e::OpenDescriptors(pid, database);
    same = fds == fd_start ? same + 1 : 0;
    fd_start = fds;
  }
  const long rss_start = bench::ResidentKiB(pid);
  const long warm_ops = tally.TotalOps();

  const auto begin = Clock::now();
  const auto deadline = begin + Seconds(opt.seconds);
  std::atomic<int> peak_fd{fd_start};
  std::atomic<bool> running{true};
  std::thread sampler([&] {
    while (running) {
      int fds = e2e::OpenDescriptors(pid, database);
      if (fds > peak_fd) peak_fd = fds;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  RunAll(clients, [deadline](SoakClient* c) { c->Run(deadline); });
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  const long peak_rss = bench::ResidentKiB(pid);
  running = false;
  sampler.join();
  clients.clear();

  // Settle: the descriptors must come back exactly, the memory near.
  const long rss_limit = rss_start + std::max(kRssSlackKiB, static_cast<long>(rss_start * kRssSlackShare));
  int fd_end = e2e::OpenDescriptors(pid, database);
  long rss_end = bench::ResidentKiB(pid);
  const auto settle_deadline = Clock::now() + Seconds(opt.settle);
  while ((fd_end != fd_start || rss_end > rss_limit) && Clock::now() < settle_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fd_end = e2e::OpenDescriptors(pid, database);
    rss_end = bench::ResidentKiB(pid);
  }
  const bool alive = server.process().Running();

  const long ops = tally.TotalOps() - warm_ops;
  printf("operations: %ld in %.1f s = %.0f per second\n", ops, elapsed, ops / elapsed);
  tally.Print();
  printf("server descriptors: start %d, peak %d, end %d\n", fd_start, peak_fd.load(), fd_end);
  printf("server resident KiB: start %ld, at the end of the load %ld, end %ld (limit %ld)\n", rss_start, peak_rss,
         rss_end, rss_limit);

  bool ok = true;
  if (!alive) {
    printf("FAIL: the server is no longer running\n");
    ok = false;
  }
  if (tally.TotalFailures() != 0) {
    printf("FAIL: %ld operations failed\n", tally.TotalFailures());
    PrintServerComplaints(server.Log());
    ok = false;
  }
  if (fd_end != fd_start) {
    printf("FAIL: the server's descriptors did not return to %d within %.0f s\n", fd_start, opt.settle);
    ok = false;
  }
  if (rss_end > rss_limit) {
    printf("FAIL: the server's resident memory did not return below %ld KiB within %.0f s\n", rss_limit,
           opt.settle);
    ok = false;
  }
  if (!server.Stop()) {
    printf("FAIL: the server did not stop in time\n");
    ok = false;
  }
  printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) {
  strova::Options opt;
  if (!strova::ParseOptions(argc, argv, &opt)) return 2;
  return strova::Soak(opt, argv[0]);
}
