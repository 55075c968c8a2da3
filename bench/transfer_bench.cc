// Transfer benchmark: the server's data paths against the machine and
// against a stock FTP server, in one run and one table.
//
// Rows of the table:
//   - bare sendfile: a sender thread sendfile()s the large file to a reader
//     thread over loopback, one stream and `parallel` streams: the most a
//     download can reach here;
//   - bare splice upload: a sender thread writes into a loopback connection
//     whose receiver splices it into a new file: the most an upload can
//     reach here (upload_loop.h);
//   - vsftpd (when run_transfer_bench.sh started one and passed its port):
//     plain standard FTP through the minimal client of ftp_baseline.h;
//   - strova2d, started here through the end-to-end harness in encoded mode
//     (embedded SQLite, one member with W on the root), once with the data
//     servers and once with classic data connections, through the client
//     library.
// For each: one large download, one large upload, `parallel` large
// downloads at once (aggregate MB/s), and LIST of a folder of many files;
// with the server's CPU and this program's CPU, per MB and as busy cores, so
// it shows whether the server or the client is the limit. Every row is the
// fastest of five runs, taken in rounds of one run of each row, so a busy
// moment of a shared machine does not decide a ratio. Then the ratios
// against the goals, and for both paths and vsftpd the small-file figures:
// 4 KiB downloads (each a whole PASV, RETR, data connection and 226) by C
// concurrent clients (1, 8, 16 and 64) for a few seconds: transfers per second,
// p50 and p99 latency, server CPU per transfer; and their goals.
//
// Usage: transfer_bench [--size-mib N (2048)] [--small-seconds S (3)] [--small-only]
//          [--small-clients C,C,... (1,8,16,64)] [--list-files N (10000)] [--parallel N (8)]
//          [--vsftpd-port P --vsftpd-root DIR [--vsftpd-pid PID]]
//          [--vsftpd-note TEXT]
// --small-only runs the small-file tables alone (the large file is then
// 1 MiB, the listing folder one file, neither measured).
// The vsftpd root must hold a folder "upload" its anonymous user may write
// to; the large file and the listing folder are placed there by this
// program. The server is found through STROVA2D_BIN_DIR, else beside this
// program's build directory (../service/strova2d).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ftp_baseline.h"
#include "bench/sendfile_loop.h"
#include "bench/upload_loop.h"
#include "client/command_client.h"
#include "client/data_connection.h"
#include "client/frame_socket.h"
#include "client/transfer_client.h"
#include "client/transfer_stream.h"
#include "db/db_logic.h"
#include "schema/schema.h"
#include "tests/e2e/test_server.h"

namespace strova {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMember = bench::kBenchMember;
constexpr const char* kPassword = bench::kBenchPassword;
constexpr char kLargeName[] = "large.bin";
constexpr char kListFolder[] = "listing";
constexpr char kSmallName[] = "small.bin";
constexpr size_t kSmallBytes = 4096;

struct Options {
  uint64_t large_bytes = 2048ull << 20;
  double small_seconds = 3;
  bool small_only = false;  // the small-file tables alone
  std::vector<int> small_clients = {1, 8, 16, 64};
  int list_files = 10000;
  int parallel = 8;
  uint16_t vsftpd_port = 0;
  std::string vsftpd_root;
  pid_t vsftpd_pid = 0;
  std::string vsftpd_note;
};

// One measured run: a stream row (bytes > 0) or a listing row (lines > 0).
// CPU times are -1 where they could not be read.
struct Row {
  std::string name;
  bool ok = false;
  std::string error;
  uint64_t bytes = 0;
  size_t lines = 0;
  double seconds = 0;
  double median_seconds = 0;  // of all the row's runs: how far the best stands out
  double server_cpu_us = -1;
  double bench_cpu_us = -1;

  double MBps() const { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }
};

// One row of the table and how to run it once. `server_cpu` reads the
// server's CPU so far (-1 when it cannot); a case without it times itself and
// fills the row's seconds and both CPU columns (the bare loops, whose two
// sides are threads of this program). `after`, when set, tidies up after
// each run, outside the timing (an upload's file is removed).
struct Case {
  std::string name;
  std::function<double()> server_cpu;
  std::function<bool(Row*)> run;
  std::function<void()> after = nullptr;
};

// One run of `c`: wall time, the server's CPU, this process's CPU.
Row MeasureOnce(const Case& c) {
  Row row;
  row.name = c.name;
  if (!c.server_cpu) {
    row.ok = c.run(&row);
  } else {
    const double server_before = c.server_cpu();
    const double own_before = bench::CpuMicros(getpid());
    const Clock::time_point start = Clock::now();
    row.ok = c.run(&row);
    row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double own_after = bench::CpuMicros(getpid());
    const double server_after = c.server_cpu();
    if (server_before >= 0 && server_after >= 0) row.server_cpu_us = server_after - server_before;
    if (own_before >= 0 && own_after >= 0) row.bench_cpu_us = own_after - own_before;
  }
  if (c.after) c.after();
  return row;
}

// Runs every case once per round, kRounds rounds, and keeps each row's
// fastest run. Rounds rather than tries back to back: a busy spell of a
// shared machine then falls on all rows alike, so each ratio compares runs
// from the same minutes. A failed run ends its row.
constexpr int kRounds = 5;
std::vector<Row> MeasureRounds(const std::vector<Case>& cases) {
  std::vector<Row> best(cases.size());
  std::vector<std::vector<double>> times(cases.size());
  for (int round = 0; round < kRounds; ++round) {
    fprintf(stderr, "round %d of %d\n", round + 1, kRounds);
    for (size_t i = 0; i < cases.size(); ++i) {
      if (round > 0 && !best[i].ok) continue;
      fprintf(stderr, "  running: %s\n", cases[i].name.c_str());
      Row row = MeasureOnce(cases[i]);
      if (!row.ok) fprintf(stderr, "  %s failed: %s\n", row.name.c_str(), row.error.c_str());
      times[i].push_back(row.seconds);
      if (round == 0 || !row.ok || row.seconds < best[i].seconds) best[i] = std::move(row);
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) best[i].median_seconds = bench::Percentile(times[i], 0.5);
  return best;
}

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

// `size` bytes of a repeating pattern, without holding them. The client
// library sends every block from one buffer it does not write to, so a
// buffer that already holds the pattern is not filled again: the upload
// sends from memory, as the bare loop and the baseline client do, without a
// copy per block of its own.
class PatternSource : public CDataSource {
 public:
  explicit PatternSource(uint64_t size) : m_nSize(size) {}
  uint64_t Size() const override { return m_nSize; }
  bool Read(char* buf, size_t n, size_t* got) override {
    *got = static_cast<size_t>(std::min<uint64_t>(n, m_nSize - m_nDone));
    if (buf != m_pFilled || *got > m_nFilled) {
      // Period 256, so every block starts alike.
      for (size_t i = 0; i < *got; ++i) buf[i] = static_cast<char>(i * 31);
      m_pFilled = buf;
      m_nFilled = *got;
    }
    m_nDone += *got;
    return true;
  }

 private:
  uint64_t m_nSize;
  uint64_t m_nDone = 0;
  const char* m_pFilled = nullptr;
  size_t m_nFilled = 0;
};

// The files every server serves: the large file, written once and linked
// into each server's root, and a folder of many small files. Removed with
// the object.
class BenchFiles {
 public:
  BenchFiles() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/transfer-bench-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) m_strDir = pattern;
  }
  ~BenchFiles() {
    std::error_code ec;
    if (!m_strDir.empty()) std::filesystem::remove_all(m_strDir, ec);
  }
  BenchFiles(const BenchFiles&) = delete;
  BenchFiles& operator=(const BenchFiles&) = delete;

  std::string large_path() const { return m_strDir + "/" + kLargeName; }

  bool WriteLarge(uint64_t bytes) {
    if (m_strDir.empty()) return false;
    std::ofstream large(large_path(), std::ios::binary);
    std::string block(1 << 20, 'L');
    for (uint64_t done = 0; done < bytes && large; done += block.size()) {
      large.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), bytes - done)));
    }
    large.close();
    if (!large) return false;
    // Written back now, so no write-back runs beside the first measurements;
    // the pages stay cached, so every server reads it from memory.
    int fd = open(large_path().c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    return synced;
  }

  // The large file, the small file and the listing folder inside `root`.
  bool PlaceInto(const std::string& root, int list_files) const {
    std::error_code ec;
    const std::string target = root + "/" + kLargeName;
    std::filesystem::create_hard_link(large_path(), target, ec);
    if (ec) std::filesystem::copy_file(large_path(), target, ec);
    if (ec) {
      fprintf(stderr, "cannot place %s: %s\n", target.c_str(), ec.message().c_str());
      return false;
    }
    {
      std::ofstream small_file(root + "/" + kSmallName, std::ios::binary);
      small_file << std::string(kSmallBytes, 's');
      if (!small_file) return false;
    }
    const std::string folder = root + "/" + kListFolder;
    std::filesystem::create_directories(folder, ec);
    chmod(folder.c_str(), 0755);
    for (int i = 0; i < list_files; ++i) {
      char name[32];
      snprintf(name, sizeof name, "/file_%05d.dat", i);
      std::ofstream file(folder + name, std::ios::binary);
      file << "listing entry " << i << "\n";
      if (!file) return false;
    }
    return true;
  }

 private:
  std::string m_strDir;
};

// ---- strova2d through the client library ----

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

// Logs in `count` clients; false with *error when one fails.
bool LogInAll(uint16_t port, int count, std::vector<std::unique_ptr<CCommandClient>>* clients,
              std::string* error) {
  for (int i = 0; i < count; ++i) {
    clients->push_back(LogIn(port, error));
    if (!clients->back()) return false;
  }
  return true;
}

// Downloads the large file; *bytes gets what came.
bool Download(CCommandClient* client, uint64_t expected, uint64_t* bytes, std::string* error) {
  CTransferClient transfers(client);
  CountingSink sink;
  TransferResult result;
  if (!transfers.Retrieve(kLargeName, 0, &sink, &result) || !result.succeeded()) {
    *error = transfers.last_error() + " " + result.closing.text;
    return false;
  }
  *bytes = sink.bytes();
  if (sink.bytes() != expected) {
    *error = "received " + std::to_string(sink.bytes()) + " of " + std::to_string(expected) + " bytes";
    return false;
  }
  return true;
}

// Runs download(i, &bytes, &error) for every i below count, each on a thread
// of its own, all at once. The row gets the bytes of all and the first
// failure: its error, or "short download" when fewer than `expected` bytes
// came.
bool DownloadAtOnce(size_t count, uint64_t expected, Row* row,
                    const std::function<bool(size_t i, uint64_t* bytes, std::string* error)>& download) {
  std::vector<uint64_t> got(count, 0);
  std::vector<std::string> errors(count);
  std::vector<char> done(count, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] { done[i] = download(i, &got[i], &errors[i]); });
  }
  for (std::thread& t : threads) t.join();
  bool ok = true;
  for (size_t i = 0; i < count; ++i) {
    row->bytes += got[i];
    if (ok && (!done[i] || got[i] != expected)) {
      row->error = errors[i].empty() ? "short download" : errors[i];
      ok = false;
    }
  }
  return ok;
}

// The clients of one small-file run, logged in: download(i, &error)
// fetches the small file once on client i. They log out when it is
// destroyed, after the run has read the server's CPU.
using SmallDownload = std::function<bool(int i, std::string* error)>;
// Logs in `count` clients for a run; an empty function with *error when one
// failed.
using SmallConnect = std::function<SmallDownload(int count, std::string* error)>;

// The figures of `count` clients downloading the small file for a few
// seconds.
struct SmallFigures {
  int clients = 0;
  bool ok = false;
  double per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
  double server_cpu_us = 0;  // per download
  double bench_cpu_us = 0;   // per download
  uint64_t errors = 0;  // clients stopped by a failed download
};

// `count` clients, each logged in once, downloading the small file over and
// over for `seconds`.
SmallFigures RunSmall(int count, double seconds, const std::function<double()>& server_cpu,
                      const SmallConnect& connect) {
  SmallFigures figures;
  figures.clients = count;
  std::string error;
  SmallDownload download = connect(count, &error);
  if (!download) {
    fprintf(stderr, "  login failed: %s\n", error.c_str());
    return figures;
  }
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(count));
  std::vector<uint64_t> errors(static_cast<size_t>(count), 0);
  const double cpu = server_cpu();
  const double own = bench::CpuMicros(getpid());
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      while (!stop.load()) {
        std::string why;
        const Clock::time_point t0 = Clock::now();
        // A failed download may have ended the client's session: the client
        // stops, and the table counts it.
        if (!download(i, &why)) {
          ++errors[static_cast<size_t>(i)];
          fprintf(stderr, "  client %d: %s\n", i, why.c_str());
          return;
        }
        latencies[static_cast<size_t>(i)].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double server_us = server_cpu() - cpu;
  const double own_us = bench::CpuMicros(getpid()) - own;
  std::vector<double> all;
  for (int i = 0; i < count; ++i) {
    figures.errors += errors[static_cast<size_t>(i)];
    all.insert(all.end(), latencies[static_cast<size_t>(i)].begin(), latencies[static_cast<size_t>(i)].end());
  }
  const double n = all.empty() ? 1 : static_cast<double>(all.size());
  figures.ok = !all.empty() && cpu >= 0;
  figures.per_second = static_cast<double>(all.size()) / elapsed;
  figures.p50_us = bench::Percentile(all, 0.5);
  figures.p99_us = bench::Percentile(all, 0.99);
  figures.server_cpu_us = server_us / n;
  figures.bench_cpu_us = own_us / n;
  return figures;
}

// The small-file figures of one server, at every count of --small-clients.
struct SmallTable {
  std::string name;
  std::vector<SmallFigures> rows;

  const SmallFigures* At(int clients) const {
    for (const SmallFigures& row : rows) {
      if (row.clients == clients && row.ok) return &row;
    }
    return nullptr;
  }
};

SmallTable MeasureSmall(const std::string& name, const Options& opt, const std::function<double()>& server_cpu,
                        const SmallConnect& connect) {
  SmallTable table{name, {}};
  for (int count : opt.small_clients) {
    fprintf(stderr, "running: %s, %d small-file clients\n", name.c_str(), count);
    table.rows.push_back(RunSmall(count, opt.small_seconds, server_cpu, connect));
  }
  return table;
}

void PrintSmallTable(const SmallTable& table) {
  printf("\n%s, 4 KiB downloads (each with its own PASV and data connection):\n", table.name.c_str());
  printf("  %8s %12s %10s %10s %24s %24s %8s\n", "clients", "transfers/s", "p50 us", "p99 us",
         "server CPU us/transfer", "bench CPU us/transfer", "failed");
  for (const SmallFigures& row : table.rows) {
    if (!row.ok) {
      printf("  %8d FAILED (%llu errors)\n", row.clients, static_cast<unsigned long long>(row.errors));
      continue;
    }
    printf("  %8d %12.0f %10.0f %10.0f %24.1f %24.1f %8llu\n", row.clients, row.per_second, row.p50_us,
           row.p99_us, row.server_cpu_us, row.bench_cpu_us, static_cast<unsigned long long>(row.errors));
  }
}

// The small-file goals: server CPU per download on either path, classic
// beside the data servers, and each path's rate beside vsftpd's.
void PrintSmallGoals(const SmallTable& data, const SmallTable& classic, const SmallTable* vsftpd) {
  constexpr double kCpuGoalUs = 120;
  printf("\nSmall-file goals\n");
  for (int clients : {1, 16}) {
    for (const SmallTable* path : {&data, &classic}) {
      const SmallFigures* row = path->At(clients);
      char what[96];
      snprintf(what, sizeof what, "%s server CPU per download, %d clients", path->name.c_str(), clients);
      if (row == nullptr) {
        printf("  %-58s     -   (goal <= %.0f us; a run is missing)\n", what, kCpuGoalUs);
      } else {
        printf("  %-58s %6.1f  (goal <= %.0f us: %s)\n", what, row->server_cpu_us, kCpuGoalUs,
               row->server_cpu_us <= kCpuGoalUs ? "met" : "not yet");
      }
    }
    auto ratio = [clients](const std::string& what, const SmallTable& a, const SmallTable* b, double goal) {
      const SmallFigures* ra = a.At(clients);
      const SmallFigures* rb = b == nullptr ? nullptr : b->At(clients);
      const std::string text = what + ", " + std::to_string(clients) + " clients";
      if (ra == nullptr || rb == nullptr) {
        printf("  %-58s     -   (goal >= %.2f; a run is missing)\n", text.c_str(), goal);
        return;
      }
      const double r = ra->per_second / rb->per_second;
      printf("  %-58s %6.2f  (goal >= %.2f: %s)\n", text.c_str(), r, goal, r >= goal ? "met" : "not yet");
    };
    ratio("classic rate / data servers rate", classic, &data, 0.9);
    ratio("data servers rate / vsftpd rate", data, vsftpd, 1.0);
    ratio("classic rate / vsftpd rate", classic, vsftpd, 1.0);
  }
}

// One strova2d data path: its server, started with the bench's files and
// kept running through every round, and its logged-in clients.
class CStrovaBench {
 public:
  CStrovaBench(const char* name, int data_server_type) : m_strName(name), m_nType(data_server_type) {}

  bool Start(const Options& opt, const BenchFiles& files, const char* argv0) {
    e2e::TestServerOptions options;
    options.data_server_type = m_nType;
    options.user_count = 1;
    options.max_user_count = 200;
    // Classic mode: one passive port per transfer at once, for the most
    // small-file clients with some to spare, since a finished channel gives
    // its port back only after its closing reply has gone out. No more: the
    // range must be found free among the ports other programs hold.
    options.pasv_port_count =
        std::max(*std::max_element(opt.small_clients.begin(), opt.small_clients.end()) + 16, opt.parallel + 2);
    options.before_login_per_address = 1000;
    options.data_without_id_per_address = 1000;
    options.before_login = 1000;
    options.per_member = 1000;
    options.threads = std::max(2u, std::thread::hardware_concurrency());
    m_pServer = std::make_unique<e2e::TestServer>(options);
    e2e::TestInstance& instance = m_pServer->instance();
    if (!bench::FillDatabase("Driver=SQLite3;Database=" + instance.Path("BrelDB.db") +
                                 ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;",
                             DBTYPE_SQLITE)) {
      fprintf(stderr, "%s: the database could not be filled\n", m_strName.c_str());
      return false;
    }
    m_strHome = instance.Path("files");
    std::filesystem::create_directories(m_strHome);
    instance.SetString(e2e::kServiceKey, "Home Directory", m_strHome);
    if (!files.PlaceInto(m_strHome, opt.list_files)) return false;
    if (!bench::StartServer(m_pServer.get(), argv0)) return false;
    fprintf(stderr, "%s: strova2d pid %d, %u completion threads, passive ports %u-%u\n",
            m_strName.c_str(), pid(), options.threads, m_pServer->pasv_min_port(),
            m_pServer->pasv_max_port());
    std::string error;
    if (!LogInAll(m_pServer->port(), opt.parallel, &m_clients, &error)) {
      fprintf(stderr, "%s: login failed: %s\n", m_strName.c_str(), error.c_str());
      return false;
    }
    m_bStarted = true;
    return true;
  }

  // Its rows: one download, one upload, the parallel downloads, LIST.
  void AddCases(const Options& opt, std::vector<Case>* cases) {
    const pid_t server = pid();
    auto server_cpu = [server] { return bench::CpuMicros(server); };
    const std::string prefix = m_strName + " ";
    const uint64_t bytes = opt.large_bytes;
    cases->push_back({prefix + "download", server_cpu, [this, bytes](Row* row) {
                        return Download(m_clients[0].get(), bytes, &row->bytes, &row->error);
                      }});
    // The uploaded file goes after each run, so the next one creates it anew
    // and none pays for truncating the last, nor for its write-back.
    const std::string upload_path = m_strHome + "/upload.bin";
    cases->push_back({prefix + "upload", server_cpu,
                      [this, bytes](Row* row) {
                        CTransferClient transfers(m_clients[0].get());
                        PatternSource source(bytes);
                        TransferResult result;
                        if (!transfers.Store("upload.bin", &source, &result) || !result.succeeded()) {
                          row->error = transfers.last_error() + " " + result.closing.text;
                          return false;
                        }
                        row->bytes = result.bytes;
                        return true;
                      },
                      [upload_path] { std::filesystem::remove(upload_path); }});
    cases->push_back({prefix + std::to_string(opt.parallel) + " downloads", server_cpu, [this, bytes](Row* row) {
                        return DownloadAtOnce(m_clients.size(), bytes, row,
                                              [this, bytes](size_t i, uint64_t* got, std::string* error) {
                                                return Download(m_clients[i].get(), bytes, got, error);
                                              });
                      }});
    // Back at the root after the listing, where the other rows' files are.
    CCommandClient* client = m_clients[0].get();
    cases->push_back({prefix + "LIST", server_cpu,
                      [client](Row* row) {
                        CommandReply reply;
                        if (!client->Command(std::string("CWD /") + kListFolder, &reply) ||
                            reply.code != 250) {
                          row->error = "CWD: " + reply.text + client->last_error();
                          return false;
                        }
                        CTransferClient transfers(client);
                        TransferResult result;
                        if (!transfers.List("LIST", "", &result) || !result.succeeded()) {
                          row->error = transfers.last_error() + " " + result.closing.text;
                          return false;
                        }
                        row->lines = result.lines.size();
                        return true;
                      },
                      [client] {
                        CommandReply reply;
                        client->Command("CWD /", &reply);
                      }});
  }

  // The small-file table, after the rounds; the large-file clients quit first.
  SmallTable SmallFiles(const Options& opt) {
    m_clients.clear();
    if (!m_bStarted) return {m_strName, {}};
    const pid_t server = pid();
    const uint16_t port = m_pServer->port();
    return MeasureSmall(m_strName, opt, [server] { return bench::CpuMicros(server); },
                        [port](int count, std::string* error) -> SmallDownload {
                          auto clients = std::make_shared<std::vector<std::unique_ptr<CCommandClient>>>();
                          if (!LogInAll(port, count, clients.get(), error)) return nullptr;
                          return [clients](int i, std::string* why) {
                            CTransferClient transfers((*clients)[static_cast<size_t>(i)].get());
                            CountingSink sink;
                            TransferResult result;
                            if (transfers.Retrieve(kSmallName, 0, &sink, &result) && result.succeeded()) {
                              return true;
                            }
                            *why = transfers.last_error() + " (" + result.closing.text + ")";
                            return false;
                          };
                        });
  }

 private:
  pid_t pid() const { return m_pServer->process().pid(); }

  std::string m_strName;
  int m_nType;
  std::unique_ptr<e2e::TestServer> m_pServer;
  std::string m_strHome;
  std::vector<std::unique_ptr<CCommandClient>> m_clients;
  bool m_bStarted = false;
};

// ---- the baselines ----

// The client library's receive loop on a bare stream: CFrameSocket::ReadSome
// into a block of the size CDataConnection::ReceiveFile uses, into a sink
// that only counts. Beside the plain recv() reader it shows what the library
// itself costs, with no server in the way.
bool ReadWithClientLibrary(uint16_t port, uint64_t* received, std::string* error) {
  CFrameSocket socket;
  if (!socket.Connect("127.0.0.1", port, 10000)) {
    *error = socket.last_error();
    return false;
  }
  std::vector<char> block(kDataBlockSize);
  CountingSink sink;
  size_t got = 0;
  while (socket.ReadSome(block.data(), block.size(), &got)) sink.Write(block.data(), got);
  *received = sink.bytes();
  if (socket.peer_closed()) return true;
  *error = socket.last_error();
  return false;
}

// A bare loop's row: its figures into the row. The sending side's CPU goes
// into the server column for downloads, the receiving side's for uploads:
// the side a server plays.
Case BareCase(const std::string& name, uint64_t expected, bool upload,
              std::function<bench::BareStreamFigures()> run) {
  return {name, nullptr, [expected, upload, run](Row* row) {
            bench::BareStreamFigures figures = run();
            row->bytes = figures.bytes;
            row->seconds = figures.seconds;
            row->server_cpu_us = upload ? figures.reader_cpu_us : figures.sender_cpu_us;
            row->bench_cpu_us = upload ? figures.sender_cpu_us : figures.reader_cpu_us;
            if (figures.ok && figures.bytes == expected) return true;
            row->error = figures.ok ? "short stream" : figures.error;
            return false;
          }};
}

void AddBareCases(const Options& opt, const BenchFiles& files, std::vector<Case>* cases) {
  const std::string path = files.large_path();
  auto downloads = [path](int streams, bench::StreamReader reader) {
    return [path, streams, reader] { return bench::RunBareSendfile(path, streams, reader); };
  };
  cases->push_back(BareCase("bare sendfile download", opt.large_bytes, false,
                            downloads(1, bench::ReadWithRecv)));
  cases->push_back(BareCase("bare sendfile " + std::to_string(opt.parallel) + " downloads",
                            opt.large_bytes * static_cast<uint64_t>(opt.parallel), false,
                            downloads(opt.parallel, bench::ReadWithRecv)));
  cases->push_back(BareCase("bare sendfile, client-library reader", opt.large_bytes, false,
                            downloads(1, ReadWithClientLibrary)));
  const std::string upload_path = path + ".bare-upload";
  const uint64_t bytes = opt.large_bytes;
  cases->push_back(BareCase("bare splice upload", bytes, true, [upload_path, bytes] {
    return bench::RunBareSpliceUpload(upload_path, bytes);
  }));
}

// vsftpd through the baseline client: one client for the single rows and
// `parallel` for the parallel downloads, all logged in before the rounds and
// quitting after them, as with strova2d, so the server's CPU is read while
// their sessions are open.
class CVsftpdBench {
 public:
  ~CVsftpdBench() { QuitAll(&m_clients); }

  // False with *error when the files could not be placed or a login failed.
  bool Start(const Options& opt, const BenchFiles& files, std::string* error) {
    if (!files.PlaceInto(opt.vsftpd_root, opt.list_files)) {
      *error = "the files could not be placed in " + opt.vsftpd_root;
      return false;
    }
    for (int i = 0; i <= opt.parallel; ++i) {
      m_clients.push_back(std::make_unique<bench::CFtpBaselineClient>());
      bench::CFtpBaselineClient* client = m_clients.back().get();
      if (!client->Connect("127.0.0.1", opt.vsftpd_port) || !client->LogIn("anonymous", "bench@")) {
        *error = client->last_error();
        return false;
      }
    }
    return true;
  }

  void AddCases(const Options& opt, std::vector<Case>* cases) {
    const pid_t pid = opt.vsftpd_pid;
    auto server_cpu = [pid] { return pid > 0 ? bench::TreeCpuMicros(pid) : -1.0; };
    bench::CFtpBaselineClient* single = m_clients[0].get();
    const uint64_t bytes = opt.large_bytes;
    cases->push_back({"vsftpd download", server_cpu, [single, bytes](Row* row) {
                        if (!single->Retrieve(kLargeName, &row->bytes)) return Failed(single, row);
                        if (row->bytes == bytes) return true;
                        row->error = "short download";
                        return false;
                      }});
    // Removed after each run: anonymous vsftpd may not overwrite a file.
    const std::string upload_path = opt.vsftpd_root + "/upload/upload.bin";
    cases->push_back({"vsftpd upload", server_cpu,
                      [single, bytes](Row* row) {
                        if (!single->Store("upload/upload.bin", bytes)) return Failed(single, row);
                        row->bytes = bytes;
                        return true;
                      },
                      [upload_path] { std::filesystem::remove(upload_path); }});
    cases->push_back({"vsftpd " + std::to_string(opt.parallel) + " downloads", server_cpu,
                      [this, bytes](Row* row) {
                        // Every client but the first.
                        return DownloadAtOnce(m_clients.size() - 1, bytes, row,
                                              [this](size_t i, uint64_t* got, std::string* error) {
                                                bench::CFtpBaselineClient* client = m_clients[i + 1].get();
                                                if (client->Retrieve(kLargeName, got)) return true;
                                                *error = client->last_error();
                                                return false;
                                              });
                      }});
    cases->push_back({"vsftpd LIST", server_cpu, [single](Row* row) {
                        return single->List(kListFolder, &row->lines) || Failed(single, row);
                      }});
  }

  // The small-file table, after the rounds; the large-file clients quit
  // first. Each run's clients quit after it has read vsftpd's CPU, which
  // their session processes take with them.
  SmallTable SmallFiles(const Options& opt) {
    QuitAll(&m_clients);
    const pid_t pid = opt.vsftpd_pid;
    const uint16_t port = opt.vsftpd_port;
    return MeasureSmall("vsftpd", opt, [pid] { return pid > 0 ? bench::TreeCpuMicros(pid) : -1.0; },
                        [port](int count, std::string* error) -> SmallDownload {
                          auto clients = std::make_shared<Clients>();
                          for (int i = 0; i < count; ++i) {
                            clients->list.push_back(std::make_unique<bench::CFtpBaselineClient>());
                            bench::CFtpBaselineClient* client = clients->list.back().get();
                            if (!client->Connect("127.0.0.1", port) || !client->LogIn("anonymous", "bench@")) {
                              *error = client->last_error();
                              return nullptr;
                            }
                          }
                          return [clients](int i, std::string* why) {
                            bench::CFtpBaselineClient* client = clients->list[static_cast<size_t>(i)].get();
                            uint64_t bytes = 0;
                            if (!client->Retrieve(kSmallName, &bytes)) {
                              *why = client->last_error();
                              return false;
                            }
                            if (bytes == kSmallBytes) return true;
                            *why = "received " + std::to_string(bytes) + " bytes";
                            return false;
                          };
                        });
  }

 private:
  using ClientList = std::vector<std::unique_ptr<bench::CFtpBaselineClient>>;

  // Clients that quit when it goes.
  struct Clients {
    ~Clients() { QuitAll(&list); }
    ClientList list;
  };

  static void QuitAll(ClientList* clients) {
    for (auto& client : *clients) client->Quit();
    clients->clear();
  }

  static bool Failed(bench::CFtpBaselineClient* client, Row* row) {
    if (row->error.empty()) row->error = client->last_error();
    return false;
  }

  ClientList m_clients;
};

// ---- the report ----

// The named row when it ran to its end, else nullptr.
const Row* Find(const std::vector<Row>& rows, const std::string& name) {
  for (const Row& row : rows) {
    if (row.name == name && row.ok) return &row;
  }
  return nullptr;
}

// A CPU time as per-MB (or per-listing ms) text and as busy cores.
std::string CpuText(const Row& row, double cpu_us) {
  char text[64];
  if (cpu_us < 0) return "-";
  if (row.bytes > 0) {
    snprintf(text, sizeof text, "%.0f us/MB %5.2f cores", cpu_us / (static_cast<double>(row.bytes) / 1e6),
             cpu_us / 1e6 / row.seconds);
  } else {
    snprintf(text, sizeof text, "%.0f ms %5.2f cores", cpu_us / 1e3, cpu_us / 1e6 / row.seconds);
  }
  return text;
}

void PrintTable(const std::vector<Row>& rows, const Options& opt) {
  printf("\nTransfers of %.0f MiB (%d at once for the parallel rows), LIST of %d files\n",
         static_cast<double>(opt.large_bytes) / (1 << 20), opt.parallel, opt.list_files);
  printf("  %-36s %9s %10s %8s %26s %26s\n", "run", "seconds", "MB/s", "median", "server CPU", "bench CPU");
  for (const Row& row : rows) {
    if (!row.ok) {
      printf("  %-36s FAILED: %s\n", row.name.c_str(), row.error.c_str());
      continue;
    }
    // The median beside the best: MB/s for streams, seconds for listings.
    char rate[32] = "-";
    char median[32];
    if (row.bytes > 0) {
      snprintf(rate, sizeof rate, "%.0f", row.MBps());
      snprintf(median, sizeof median, "%.0f", static_cast<double>(row.bytes) / 1e6 / row.median_seconds);
    } else {
      snprintf(median, sizeof median, "%.3f", row.median_seconds);
    }
    std::string name = row.name;
    if (row.lines > 0) name += " (" + std::to_string(row.lines) + " lines)";
    printf("  %-36s %9.3f %10s %8s %26s %26s\n", name.c_str(), row.seconds, rate, median,
           CpuText(row, row.server_cpu_us).c_str(), CpuText(row, row.bench_cpu_us).c_str());
  }
  printf("  (seconds, MB/s and CPU are those of the fastest of the %d runs; median: of all of them.\n"
         "   cores: CPU seconds per second of the run. On a single stream a bench near 1.00 cores is\n"
         "   one client thread saturated: then the client, not the server, limits the rate.)\n", kRounds);
  if (opt.vsftpd_port == 0) {
    printf("  vsftpd rows skipped: %s\n", opt.vsftpd_note.empty() ? "no --vsftpd-port given" : opt.vsftpd_note.c_str());
  }
}

// ratio = a / b of the named rows' rates (speeds for listings).
void PrintRatio(const std::vector<Row>& rows, const std::string& what, const std::string& a,
                const std::string& b, double goal) {
  const Row* ra = Find(rows, a);
  const Row* rb = Find(rows, b);
  if (ra == nullptr || rb == nullptr) {
    printf("  %-58s     -   (goal >= %.2f; a run is missing)\n", what.c_str(), goal);
    return;
  }
  // Streams compare by rate, listings by time: the faster the higher. The
  // goal is judged on the fastest runs; the medians' ratio says how steady
  // it is.
  auto speed = [](const Row& row, double seconds) {
    return row.bytes > 0 ? static_cast<double>(row.bytes) / seconds : 1 / seconds;
  };
  const double ratio = speed(*ra, ra->seconds) / speed(*rb, rb->seconds);
  const double median = speed(*ra, ra->median_seconds) / speed(*rb, rb->median_seconds);
  printf("  %-58s %6.2f  (goal >= %.2f: %s; medians %.2f)\n", what.c_str(), ratio, goal,
         ratio >= goal ? "met" : "not yet", median);
}

void PrintRatios(const std::vector<Row>& rows, int parallel) {
  printf("\nRatios\n");
  const std::string many = std::to_string(parallel) + " downloads";
  for (const char* path : {"data servers", "classic"}) {
    const std::string p = path;
    PrintRatio(rows, p + " download / bare sendfile", p + " download", "bare sendfile download", 0.9);
    PrintRatio(rows, p + " " + many + " / bare sendfile", p + " " + many, "bare sendfile " + many, 0.9);
    PrintRatio(rows, p + " download / vsftpd", p + " download", "vsftpd download", 1.0);
    PrintRatio(rows, p + " " + many + " / vsftpd", p + " " + many, "vsftpd " + many, 1.0);
    PrintRatio(rows, p + " upload / bare sendfile download", p + " upload", "bare sendfile download", 0.5);
    PrintRatio(rows, p + " LIST speed / vsftpd (vsftpd s / strova2d s)", p + " LIST", "vsftpd LIST", 1.0);
  }
}

// Uploads beside the bare splice upload, which is bound by the kernel's copy
// into the page cache: how close each server comes to what the machine can
// store, where the goal's ratio to a download may lie beyond it.
void PrintUploadLimit(const std::vector<Row>& rows) {
  const Row* bare = Find(rows, "bare splice upload");
  const Row* download = Find(rows, "bare sendfile download");
  if (bare == nullptr) return;
  printf("\nUploads beside the machine's upload limit (bare splice upload)\n");
  if (download != nullptr) {
    printf("  %-58s %6.2f\n", "bare splice upload / bare sendfile download", bare->MBps() / download->MBps());
  }
  for (const char* name : {"vsftpd upload", "data servers upload", "classic upload"}) {
    const Row* row = Find(rows, name);
    if (row == nullptr) continue;
    printf("  %-58s %6.2f\n", (std::string(name) + " / bare splice upload").c_str(), row->MBps() / bare->MBps());
  }
}

// What receiving costs this program per MB on each single download: the
// bare reader and the FTP baseline client read straight into a 1 MiB buffer,
// so the excess of the client library's rows is the library's own work.
void PrintClientCost(const std::vector<Row>& rows) {
  printf("\nBench CPU per MB received on a single download\n");
  const Row* bare = Find(rows, "bare sendfile download");
  for (const char* name : {"bare sendfile download", "bare sendfile, client-library reader",
                           "vsftpd download", "data servers download", "classic download"}) {
    const Row* row = Find(rows, name);
    if (row == nullptr || row->bench_cpu_us < 0) continue;
    const double per_mb = row->bench_cpu_us / (static_cast<double>(row->bytes) / 1e6);
    printf("  %-36s %8.0f us/MB", name, per_mb);
    if (bare != nullptr && row != bare) {
      printf("  (%+.0f us/MB beside the bare reader)",
             per_mb - bare->bench_cpu_us / (static_cast<double>(bare->bytes) / 1e6));
    }
    printf("\n");
  }
}

bool ParseOptions(int argc, char** argv, Options* opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--small-only") {
      opt->small_only = true;
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "%s needs a value\n", arg.c_str());
      return false;
    }
    const char* value = argv[++i];
    if (arg == "--size-mib") {
      opt->large_bytes = std::strtoull(value, nullptr, 10) << 20;
    } else if (arg == "--small-seconds") {
      opt->small_seconds = std::atof(value);
    } else if (arg == "--small-clients") {
      opt->small_clients.clear();
      for (const char* p = value; *p != '\0';) {
        char* end = nullptr;
        opt->small_clients.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        if (end == p || opt->small_clients.back() <= 0) {
          fprintf(stderr, "--small-clients takes counts above 0 separated by commas\n");
          return false;
        }
        p = *end == ',' ? end + 1 : end;
      }
    } else if (arg == "--list-files") {
      opt->list_files = std::atoi(value);
    } else if (arg == "--parallel") {
      opt->parallel = std::atoi(value);
    } else if (arg == "--vsftpd-port") {
      opt->vsftpd_port = static_cast<uint16_t>(std::atoi(value));
    } else if (arg == "--vsftpd-root") {
      opt->vsftpd_root = value;
    } else if (arg == "--vsftpd-pid") {
      opt->vsftpd_pid = static_cast<pid_t>(std::atoi(value));
    } else if (arg == "--vsftpd-note") {
      opt->vsftpd_note = value;
    } else {
      fprintf(stderr, "unknown option %s\n", arg.c_str());
      return false;
    }
  }
  if (opt->small_only) {
    opt->large_bytes = 1 << 20;
    opt->list_files = 1;
  }
  if (opt->large_bytes == 0 || opt->list_files <= 0 || opt->parallel <= 0 || opt->small_clients.empty()) {
    fprintf(stderr, "sizes and counts must be above 0\n");
    return false;
  }
  if (opt->vsftpd_port != 0 && opt->vsftpd_root.empty()) {
    fprintf(stderr, "--vsftpd-port needs --vsftpd-root\n");
    return false;
  }
  return true;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) {
  strova::Options opt;
  if (!strova::ParseOptions(argc, argv, &opt)) return 2;
  strova::bench::RaiseFileLimit();
  strova::BenchFiles files;
  if (!files.WriteLarge(opt.large_bytes)) {
    fprintf(stderr, "cannot write the large file\n");
    return 1;
  }
  std::vector<strova::Case> cases;
  strova::AddBareCases(opt, files, &cases);
  strova::CVsftpdBench vsftpd;
  if (opt.vsftpd_port != 0) {
    std::string error;
    if (vsftpd.Start(opt, files, &error)) {
      vsftpd.AddCases(opt, &cases);
    } else {
      opt.vsftpd_note = "vsftpd could not be used: " + error;
      opt.vsftpd_port = 0;
    }
  }
  strova::CStrovaBench data_servers("data servers", 0), classic("classic", 1);
  bool ok = true;
  for (strova::CStrovaBench* path : {&data_servers, &classic}) {
    if (path->Start(opt, files, argv[0])) {
      path->AddCases(opt, &cases);
    } else {
      ok = false;
    }
  }
  std::vector<strova::Row> rows;
  if (!opt.small_only) rows = strova::MeasureRounds(cases);
  const strova::SmallTable small_data = data_servers.SmallFiles(opt);
  const strova::SmallTable small_classic = classic.SmallFiles(opt);
  std::optional<strova::SmallTable> small_vsftpd;
  if (opt.vsftpd_port != 0) small_vsftpd = vsftpd.SmallFiles(opt);
  if (!opt.small_only) {
    strova::PrintTable(rows, opt);
    strova::PrintRatios(rows, opt.parallel);
    strova::PrintUploadLimit(rows);
    strova::PrintClientCost(rows);
  } else if (opt.vsftpd_port == 0) {
    printf("vsftpd rows skipped: %s\n", opt.vsftpd_note.empty() ? "no --vsftpd-port given" : opt.vsftpd_note.c_str());
  }
  for (const strova::SmallTable* table : {&small_data, &small_classic}) strova::PrintSmallTable(*table);
  if (small_vsftpd) strova::PrintSmallTable(*small_vsftpd);
  strova::PrintSmallGoals(small_data, small_classic, small_vsftpd ? &*small_vsftpd : nullptr);
  for (const strova::SmallTable* table : {&small_data, &small_classic}) {
    for (const strova::SmallFigures& row : table->rows) ok = ok && row.ok;
  }
  for (const strova::Row& row : rows) ok = ok && row.ok;
  return ok ? 0 : 1;
}
