/*
 * Sets up a server under test and measures its process from outside. An instance has to be filled
 * and configured before StartServer launches it, since the settings are written to the instance
 * first. Once it runs, callers take CpuMicros and ResidentKiB by pid before and after a load and
 * report the differences, and reduce the collected latencies with Percentile.
 */
#include "bench/bench_support.h"

#include "db/db_logic.h"
#include "schema/schema.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "wire/cipher_process.h"

namespace strova::bench {

bool FillDatabase(const std::string& connection_string, DBType type) {
  CDBLogic db;
  db.SetDBType(type);
  db.SetConnectionString(connection_string);
  // The chain runs in order and stops at the first failure. The authority row refers to member 1
  // and folder 1, so its keys must match the two rows before it. The escapes leave two backslashes
  // in the SQL text.
  return CreateSchema(&db) &&
         db.ExecuteSQL("INSERT INTO CD_MEMBER (K_MEMBERID, MEMBERID, PASSWD) VALUES (1, ?, ?)",
                       {std::string(kBenchMember), std::string(kBenchPassword)}) &&
         db.ExecuteSQL("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (1, '\\\\')") &&
         db.ExecuteSQL("INSERT INTO CB_UserAuthority (Authority, K_FolderID, K_MemberID) VALUES ('W', 1, 1)");
}

bool PrepareSqliteInstance(e2e::TestServer* server, std::string* connection_string) {
  constexpr char kDatabaseKey[] = "SOFTWARE\\Velmora\\Services\\Database";
  e2e::TestInstance& instance = server->instance();
  *connection_string = "Driver=SQLite3;Database=" + instance.Path("BrelDB.db") +
                       ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;";
  instance.SetString(kDatabaseKey, "SetDBType", DBTypeName(DBTYPE_SQLITE));
  instance.SetString(kDatabaseKey, "ConnectionString", *connection_string);
  if (!FillDatabase(*connection_string, DBTYPE_SQLITE)) return false;
  std::error_code ec;
  // The return value is false for a directory that already exists, so only ec tells success from
  // failure.
  std::filesystem::create_directories(instance.Path("files"), ec);
  instance.SetString(e2e::kServiceKey, "Home Directory", instance.Path("files"));
  return !ec;
}

void RaiseFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool StartServer(e2e::TestServer* server, const char* argv0) {
  const char* dir = getenv("STROVA2D_BIN_DIR");
  // An empty variable counts as unset, which is why the setenv below has to overwrite.
  if (dir == nullptr || *dir == '\0') {
    std::error_code ec;
    auto self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) self = std::filesystem::absolute(argv0);
    // Two parent_path calls drop the program's name and its directory: /build/bench/command_bench
    // gives /build.
    setenv("STROVA2D_BIN_DIR", self.parent_path().parent_path().c_str(), 1);
  }
  if (const char* audit = getenv("STROVA_BENCH_AUDIT_LOG"); audit != nullptr && *audit != '\0') {
    server->instance().SetDword(e2e::kServiceKey, "Audit log", static_cast<uint32_t>(atoi(audit)));
  }
  if (!server->Start()) {
    fprintf(stderr, "strova2d did not start: %s\n", server->error().c_str());
    return false;
  }
  // Done after Start, when the server's key value is asked for; the singleton then encodes and
  // decodes with the server's key, as command_bench does for its frames.
  if (!CCipherProcess::GetInstance()->SetKey(FormatCipherKeyText(server->cipher_key_value()))) {
    fprintf(stderr, "the cipher key could not be set\n");
    return false;
  }
  return true;
}

double CpuMicros(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return -1;
  // The command name in parentheses may hold blanks; the fields after it
  // start with the state (field 3), so utime and stime (14 and 15) are the
  // 12th and 13th.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 1));
  std::string skip;
  // Eleven reads consume fields 3 to 13, leaving utime next.
  for (int i = 0; i < 11; ++i) fields >> skip;
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  // Clock ticks become microseconds: at 100 ticks a second, 250 ticks are 2,500,000, and the
  // finest step is 10,000.
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The prefix is 6 characters long; atol skips the blanks after it and stops before the unit.
    if (line.starts_with("VmRSS:")) return atol(line.c_str() + 6);
  }
  return 0;
}

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  // The rank is rounded down: 1000 samples at p = 0.99 give 989.01, so index 989. The empty check
  // above keeps size() - 1 from wrapping.
  size_t k = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
  // Only position k ends up in sorted place, which costs less than a full sort.
  std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
  return values[k];
}

}  // namespace strova::bench
