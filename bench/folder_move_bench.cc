// Folder move benchmark: starts its own strova2d (plain mode) with a folder
// /Team holding N sub-folders, each with a folder row and a D right of the
// member, first on the embedded SQLite database, then, when
// STROVA_TEST_PG_CONNSTR names a PostgreSQL server, on a schema of its own
// there. Times the RNTO that moves /Team with all its rows, back and forth,
// for N = 3000 and 9000, and beside it the RNFR before it: both check the
// member's rights on every folder row below, which RNFR alone does, so the
// difference is what the move itself costs. Then, with the server gone, one
// such check in this process, with the statements it sent.
// Usage: folder_move_bench [moves per size, default 4]
// The server is found through STROVA2D_BIN_DIR, else beside this program's
// build directory (../service/strova2d).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "client/command_client.h"
#include "db/db_logic.h"
#include "db/folder_authority.h"
#include "platform/instance.h"
#include "platform/registry_file.h"
#include "store/folder_permission.h"
#include "store/home_directory.h"
#include "tests/e2e/test_server.h"

namespace strova {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDatabaseKey[] = "SOFTWARE\\Velmora\\Services\\Database";

// The folder /Team with `count` sub-folders, on disk and in the rows, all
// with D for the benchmark member (as the root).
bool FillTree(const std::string& connection_string, DBType type, const std::string& home,
              int count) {
  if (!bench::FillDatabase(connection_string, type)) return false;
  CDBLogic db;
  db.SetDBType(type);
  db.SetConnectionString(connection_string);
  bool ok = db.ExecuteSQL("UPDATE CB_UserAuthority SET Authority = 'D'") && db.BeginTrans();
  for (int i = 0; ok && i <= count; ++i) {
    std::string path = i == 0 ? "\\\\Team" : "\\\\Team\\\\f" + std::to_string(i);
    ok = db.ExecuteSQL("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (?, ?)",
                       {i + 2, path}) &&
         db.ExecuteSQL("INSERT INTO CB_UserAuthority (Authority, K_FolderID, K_MemberID) "
                       "VALUES ('D', ?, 1)",
                       {i + 2});
    std::error_code ec;
    std::filesystem::create_directories(
        home + "/Team" + (i == 0 ? "" : "/f" + std::to_string(i)), ec);
    ok = ok && !ec;
  }
  return ok && db.CommitTrans();
}

// One command and its reply; empty when none came.
std::string Ask(CCommandClient* client, const std::string& line) {
  CommandReply reply;
  return client->Command(line, &reply) ? reply.text : std::string();
}

// The milliseconds of each RNFR and RNTO of a run.
struct MoveTimes {
  std::vector<double> rnfr;
  std::vector<double> rnto;
};

double Milliseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Moves /Team to /Moved and back `moves` times; nothing when a reply was not
// the expected one.
MoveTimes TimeMoves(uint16_t port, int moves) {
  MoveTimes times;
  CCommandClient client(ChannelMode::kPlain, 120000);  // a slow server is measured, not refused
  if (!client.Connect("127.0.0.1", port)) return times;
  Ask(&client, std::string("USER ") + bench::kBenchMember);
  if (Ask(&client, std::string("PASS ") + bench::kBenchPassword).rfind("230 ", 0) != 0) return times;
  const char* names[] = {"/Team", "/Moved"};
  for (int i = 0; i < moves; ++i) {
    Clock::time_point start = Clock::now();
    if (Ask(&client, std::string("RNFR ") + names[i % 2]).rfind("350 ", 0) != 0) return {};
    times.rnfr.push_back(Milliseconds(start));
    start = Clock::now();
    std::string reply = Ask(&client, std::string("RNTO ") + names[(i + 1) % 2]);
    if (reply != "250 file renamed successfully.") {
      fprintf(stderr, "RNTO: %s\n", reply.c_str());
      return {};
    }
    times.rnto.push_back(Milliseconds(start));
  }
  return times;
}

// The statements and milliseconds of one check of the member's rights on
// every folder below where the moves left the tree (`folder`), as RNFR runs
// it, here in this process on the server's database after the server ended.
struct CheckCost {
  uint64_t statements = 0;
  double milliseconds = 0;
};

CheckCost TimeCheck(const e2e::TestInstance& instance, const std::string& home,
                    const std::string& folder) {
  InitInstanceDirectory(instance.Path(""));
  InitRegistryFile(instance.Path("registry.reg"));
  SetHomeFileSystem(NewPosixFileSystem(home));
  CheckCost cost;
  const uint64_t before = CDBLogic::ThreadStatementCount();
  Clock::time_point start = Clock::now();
  const std::string physical = GetHomeDirectoryText() + folder;
  if (CheckSubFolderAuthority(1, physical, {AUTHORITY_DELETE}) != 1) return {};
  cost.milliseconds = Milliseconds(start);
  cost.statements = CDBLogic::ThreadStatementCount() - before;
  return cost;
}

// One database type and size: a server of its own, the moves, the figures.
bool RunOne(const char* argv0, DBType type, const std::string& pg_base, int count, int moves) {
  e2e::TestServerOptions options;
  options.plain_mode = true;
  e2e::TestServer server(options);
  e2e::TestInstance& instance = server.instance();
  const std::string home = instance.Path("files");
  std::string conn;
  std::string schema;
  if (type == DBTYPE_POSTGRESQL) {
    schema = "folder_move_bench_" + std::to_string(getpid());
    CDBLogic admin;
    admin.SetDBType(DBTYPE_POSTGRESQL);
    admin.SetConnectionString(pg_base);
    if (!admin.ExecuteSQL("CREATE SCHEMA " + schema)) return false;
    conn = pg_base + "ConnSettings=SET search_path TO " + schema + ";";
    instance.SetString(kDatabaseKey, "SetDBType", "POSTGRESQL");
    instance.SetString(kDatabaseKey, "ConnectionString", conn);
  } else {
    conn = "Driver=SQLite3;Database=" + instance.Path("BrelDB.db") +
           ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;";
  }
  instance.SetString(e2e::kServiceKey, "Home Directory", home);
  bool ok = FillTree(conn, type, home, count) && bench::StartServer(&server, argv0);
  MoveTimes times;
  if (ok) times = TimeMoves(server.port(), moves);
  server.Stop();
  CheckCost check;
  if (!times.rnto.empty()) check = TimeCheck(instance, home, moves % 2 == 0 ? "/Team" : "/Moved");
  if (!schema.empty()) {
    CDBLogic admin;
    admin.SetDBType(DBTYPE_POSTGRESQL);
    admin.SetConnectionString(pg_base);
    admin.ExecuteSQL("DROP SCHEMA " + schema + " CASCADE");
  }
  if (times.rnto.empty()) {
    fprintf(stderr, "%s, %d sub-folders: the moves did not run\n", DBTypeName(type), count);
    return false;
  }
  printf("%-10s %6d sub-folders: RNTO median %8.1f ms, RNFR median %8.1f ms (%zu moves); "
         "one check of the folders below: %llu statements, %.1f ms\n",
         DBTypeName(type), count, bench::Percentile(times.rnto, 0.5),
         bench::Percentile(times.rnfr, 0.5), times.rnto.size(),
         static_cast<unsigned long long>(check.statements), check.milliseconds);
  fflush(stdout);
  return true;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) {
  using namespace strova;
  const int moves = argc > 1 ? std::max(1, atoi(argv[1])) : 4;
  const char* pg = getenv("STROVA_TEST_PG_CONNSTR");
  bool ok = true;
  for (int count : {3000, 9000}) {
    ok = RunOne(argv[0], DBTYPE_SQLITE, "", count, moves) && ok;
    if (pg != nullptr && *pg != '\0') ok = RunOne(argv[0], DBTYPE_POSTGRESQL, pg, count, moves) && ok;
  }
  return ok ? 0 : 1;
}
