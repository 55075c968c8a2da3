// Figures of the member, authority and group map queries: login checks and
// permission look-ups (the member's and its groups' authority lists on a
// four-level path) per second, each on a CDBMaster of its own as the service
// makes one per operation, on SQLite and, when STROVA_TEST_PG_CONNSTR names a
// server, on PostgreSQL; the CPU time per call of the pieces of a login (the
// settings read, a CDBMaster made, the welcome's CryptType and the password
// check on the worker's one object, the current folder's authority); and the
// group map's load time and ancestor walks.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/db_master.h"
#include "db/group_map.h"
#include "platform/registry.h"
#include "platform/instance.h"
#include "platform/registry_file.h"
#include "schema/schema.h"
#include "store/folder_permission.h"
#include "store/home_directory.h"

namespace strova {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMembers = 500;
constexpr int kGroups = 2000;     // a tree ten levels deep
constexpr int kTopFolders = 5000;  // each with three levels below

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `call` for about half a second and prints the CPU time of this thread
// per call: for SQLite all the work, for PostgreSQL the service's side of it.
double PrintCpuPerCall(const char* backend, const char* what, const std::function<void()>& call) {
  const double cpu_start = ThreadCpuSeconds();
  const Clock::time_point start = Clock::now();
  long n = 0;
  for (; Seconds(start) < 0.5; ++n) call();
  const double us = (ThreadCpuSeconds() - cpu_start) * 1e6 / static_cast<double>(n);
  std::printf("%s: CPU per call, %-38s %8.1f us\n", backend, what, us);
  return us;
}

// Points the database settings of the registry file at the benchmark's database,
// as strova2-admin writes them (a whole-file rewrite).
bool WriteDatabaseSettings(const std::string& cs, int32_t type) {
  const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + kDatabaseKeyPath;
  return ProcessRegistryFile().Update([&](RegistryData* data) {
    data->SetValue(key, "SetDBType", kRegSz, RegistryStringData(DBTypeName(type)));
    data->SetValue(key, "ConnectionString", kRegSz, RegistryStringData(cs));
    return kRegistrySuccess;
  }) == kRegistrySuccess;
}

std::unique_ptr<CDBMaster> Open(const std::string& connection_string, int32_t type) {
  auto db = std::make_unique<CDBMaster>();
  db->SetConnectionString(connection_string);
  db->SetDBType(type);
  return db;
}

bool Fill(const std::string& cs, int32_t type) {
  auto db = Open(cs, type);
  // The shipped schema, with its keys and indexes.
  if (!CreateSchema(db.get())) return false;
  if (!db->BeginTrans()) return false;
  bool ok = true;
  for (int m = 1; m <= kMembers; ++m) {
    ok = ok && db->ExecuteSQL("INSERT INTO CD_MEMBER (K_MEMBERID, MEMBERID, PASSWD) VALUES (?, ?, ?)",
                              {m, "member" + std::to_string(m), std::string("pw")});
    ok = ok && db->ExecuteSQL("INSERT INTO CD_RELATION (K_MEMBERID, K_GROUPID) VALUES (?, ?)", 
                              {m, kGroups - 200 + 1 + (m - 1) % 200});
  }
  for (int g = 1; g <= kGroups; ++g) {
    int parent = g <= 200 ? -1 : g - 200;
    ok = ok && db->ExecuteSQL("INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth, Position, IsGuestGroup) "
                              "VALUES (?, ?, ?, ?, ?, 0)",
                              {g, parent, "g" + std::to_string(g), (g - 1) / 200, g % 200});
  }
  ok = ok && db->ExecuteSQL("INSERT INTO CD_Server (CryptType) VALUES (1)");
  int key = 1;
  ok = ok && db->ExecuteSQL("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (?, ?)", {key++, std::string("\\\\")});
  for (int t = 0; t < kTopFolders; ++t) {
    std::string path = "\\\\Top" + std::to_string(t);
    for (int level = 0; level < 4 && ok; ++level) {
      ok = ok && db->ExecuteSQL("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (?, ?)", {key, path});
      ok = ok && db->ExecuteSQL("INSERT INTO CB_UserAuthority (Authority, K_FolderID, K_MemberID) VALUES ('W', ?, ?)", {key, 1 + t});
      ok = ok && db->ExecuteSQL("INSERT INTO CB_GroupAuthority (Authority, K_FolderID, K_GroupID) VALUES ('R', ?, ?)", {key, 1 + t});
      path += "\\\\Level" + std::to_string(level);
      ++key;
    }
  }
  return db->CommitTrans() && ok;
}

// The CPU time of a login's pieces, one thread: PASS and the welcome use the
// worker thread's one CDBMaster, the current folder's authority makes its own.
void LoginFigures(const char* backend) {
  GroupMapManager* groups = GroupMapManager::GetInstance();  // the process's map, as the service has it
  groups->Reload();
  groups->WaitReady(std::chrono::milliseconds(60000));
  CDBMaster worker;
  const std::string root = GetHomeDirectoryText();
  const std::string folder = root + "/Top7/Level0/Level1/Level2";
  PrintCpuPerCall(backend, "registry key open + value read", [] {
    CRegistry reg;
    std::string value;
    if (reg.Open(kDatabaseKeyPath)) reg.ReadString("ConnectionString", &value);
  });
  PrintCpuPerCall(backend, "CDBMaster construction", [] { CDBMaster db; });
  const double crypt = PrintCpuPerCall(backend, "CheckCryptType", [&] { worker.CheckCryptType(); });
  const double check = PrintCpuPerCall(backend, "CheckLoginAuth", [&] {
    int32_t key = 0;
    worker.CheckLoginAuth("member8", "pw", &key);
  });
  // A login asks for its current folder, the home root.
  const double authority = PrintCpuPerCall(backend, "GetFolderAuthority (root, 10 groups)",
                                           [&] { GetFolderAuthority(8, root); });
  PrintCpuPerCall(backend, "GetFolderAuthority (depth 4, 10 groups)", [&] { GetFolderAuthority(8, folder); });
  std::printf("%s: CPU per login (CheckCryptType, CheckLoginAuth, GetFolderAuthority at the root): %.1f us\n",
              backend, crypt + check + authority);
}

void Run(const char* backend, const std::string& cs, int32_t type) {
  const Clock::time_point written = Clock::now();
  if (!WriteDatabaseSettings(cs, type) || !Fill(cs, type)) {
    std::printf("%s: fixture failed\n", backend);
    return;
  }
  // Settings are read by a stat alone once the file has settled, as in service.
  std::this_thread::sleep_until(written + RegistryFile::kDefaultSettleTime + std::chrono::milliseconds(100));
  LoginFigures(backend);
  GroupMapManager groups([&](GroupMap* map) { return Open(cs, type)->GetDBGroupData(map) == 1; },
                         "/nonexistent/ServerInfo.ini");
  Clock::time_point start = Clock::now();
  groups.Reload();
  groups.WaitReady(std::chrono::milliseconds(60000));
  std::printf("%s: group map load of %d groups: %.1f ms\n", backend, kGroups, Seconds(start) * 1000);

  start = Clock::now();
  int n = 0;
  for (; Seconds(start) < 1.0; ++n) {
    int32_t key = 0;
    Open(cs, type)->CheckLoginAuth("member" + std::to_string(1 + n % kMembers), "pw", &key);
  }
  std::printf("%s: login checks: %.0f per second\n", backend, n / Seconds(start));

  std::vector<AuthorityEntry> user, group;
  auto path_of = [](int t) {
    return std::vector<std::string>{"Top" + std::to_string(t), "Level0", "Level1", "Level2"};
  };
  start = Clock::now();
  n = 0;
  for (; Seconds(start) < 1.0; ++n) {
    const int t = n % 200;  // members 1 to 200: their trees and group chains
    Open(cs, type)->GetUserAccessAuthList(1 + t, path_of(t), &user);
  }
  std::printf("%s: member authority lists (depth 4): %.0f per second (%zu rows)\n", backend,
              n / Seconds(start), user.size());
  start = Clock::now();
  n = 0;
  for (; Seconds(start) < 1.0; ++n) {
    const int t = n % 200;  // members 1 to 200: their trees and group chains
    Open(cs, type)->GetGroupAccessAuthList(1 + t, path_of(t), &group, groups);
  }
  std::printf("%s: group authority lists (depth 4, 10 groups): %.0f per second (%zu rows)\n", backend,
              n / Seconds(start), group.size());
}

void WalkBench() {
  GroupMapManager groups(
      [](GroupMap* map) {
        for (int g = 1; g <= kGroups; ++g) {
          auto info = std::make_shared<GroupInfo>();
          info->nGroupKey = g;
          info->nParentKey = g <= 200 ? -1 : g - 200;
          (*map)[g] = info;
        }
        return true;
      },
      "/nonexistent/ServerInfo.ini");
  groups.Reload();
  groups.WaitReady(std::chrono::milliseconds(60000));
  Clock::time_point start = Clock::now();
  long n = 0;
  std::set<int32_t> keys;
  for (; Seconds(start) < 0.5; ++n) {
    keys.clear();
    groups.GetAncestorGroupKeys(&keys, kGroups - static_cast<int32_t>(n % 200));
  }
  std::printf("group map: ancestor walks of 10 levels: %.0f per second\n", n / Seconds(start));
}

}  // namespace
}  // namespace strova

int main() {
  using namespace strova;
  // The queries' INFO lines would swamp the figures.
  if (freopen("/dev/null", "w", stderr) == nullptr) return 1;
  std::string dir = std::filesystem::temp_directory_path() / ("strova-query-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir + "/home");
  InitInstanceDirectory(dir);
  InitRegistryFile(dir + "/registry.reg");
  SetHomeFileSystem(NewPosixFileSystem(dir + "/home"));
  Run("SQLite", "Driver=SQLite3;Database=" + dir + "/bench.db;Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;",
      DBTYPE_SQLITE);

  const char* pg = getenv("STROVA_TEST_PG_CONNSTR");
  if (pg != nullptr && *pg != '\0') {
    std::string schema = "bench" + std::to_string(getpid());
    auto admin = std::make_unique<CDBMaster>();
    admin->SetConnectionString(pg);
    admin->SetDBType(DBTYPE_POSTGRESQL);
    if (admin->ExecuteSQL("CREATE SCHEMA " + schema)) {
      Run("PostgreSQL", std::string(pg) + "ConnSettings=SET search_path TO " + schema + ";",
          DBTYPE_POSTGRESQL);
      admin->ExecuteSQL("DROP SCHEMA " + schema + " CASCADE");
    }
  } else {
    std::printf("PostgreSQL: skipped (STROVA_TEST_PG_CONNSTR not set)\n");
  }
  WalkBench();
  std::filesystem::remove_all(dir);
  return 0;
}
