// Operations per second of the service's database pattern: a CDBMaster made
// for one operation (settings read from the registry file), one parameterised
// select of a member row, fields read, object destroyed. With the connection
// pool and without it, and on one long-lived object for comparison; on SQLite
// and, when STROVA_TEST_PG_CONNSTR names a server, on PostgreSQL.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db/db_master.h"
#include "db/db_pool.h"
#include "platform/instance.h"
#include "platform/registry_file.h"
#include "schema/schema.h"

namespace {

using Clock = std::chrono::steady_clock;
using strova::CDBLogic;
using strova::CDBMaster;

constexpr int kMembers = 1000;
constexpr double kSeconds = 1.0;

// Puts a backslash before each backslash and double quote, since the value is written between
// quotes in the registry file. For example, C:\a"b becomes C:\\a\"b; written raw, the quote would
// end the value early.
std::string RegistryText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Truncates the file, so the type and connection string of the previous backend do not survive.
// The stream is closed on return, which puts the whole text in the file before the next CDBMaster
// is made.
void WriteSettings(const std::string& registry, const char* type, const std::string& cs) {
  std::ofstream out(registry, std::ios::trunc);
  out << "Windows Registry Editor Version 5.00\n\n"
      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Database]\n"
      << "\"SetDBType\"=\"" << type << "\"\n"
      << "\"ConnectionString\"=\"" << RegistryText(cs) << "\"\n";
}

// Fails on a missing row as well as on a failed query, and reads the fields out so that their
// conversion is part of the timed work. The modulo keeps each name within member0 to member999,
// the rows RunBackend inserts.
bool Lookup(CDBLogic* db, int i) {
  auto rs = db->SelectDB("SELECT K_MEMBERID, PASSWD, MEMBERID FROM CD_MEMBER WHERE MEMBERID = ?",
                         {"member" + std::to_string(i % kMembers)});
  int32_t key = 0;
  std::string password;
  return rs && !rs->IsEOF() && CDBLogic::fnADOGetInt(rs.get(), "K_MEMBERID", &key) &&
         CDBLogic::fnADOGetString(rs.get(), "PASSWD", &password);
}

enum class Op { kPerOperation, kShared, kConstructOnly };

// Runs `threads` workers for about kSeconds. Each op makes a CDBMaster and
// runs the select (kPerOperation), runs it on the worker's one object
// (kShared), or only makes the object (kConstructOnly: the registry reads).
// Returns ops per second.
double Measure(int threads, Op op) {
  bool shared = op == Op::kShared;
  std::atomic<long> ops{0};
  std::atomic<bool> failed{false};
  // One deadline is fixed before the first thread starts and is shared by all workers, so a worker
  // that starts late does fewer operations instead of extending the run.
  auto end = Clock::now() + std::chrono::duration<double>(kSeconds);
  std::vector<std::thread> workers;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // Made inside the thread, so even in kShared mode no object is used by two workers; what is
      // shared is one object across the operations of a worker.
      std::unique_ptr<CDBMaster> kept = shared ? std::make_unique<CDBMaster>() : nullptr;
      // The offset makes the workers begin on different rows: thread 0 at member0, thread 1 at
      // member919 (7919 % 1000), thread 2 at member838.
      for (int i = t * 7919; Clock::now() < end; ++i) {
        bool ok;
        if (kept) {
          ok = Lookup(kept.get(), i);
        } else if (op == Op::kConstructOnly) {
          CDBMaster db;
          ok = !db.connection_string().empty();
        } else {
          CDBMaster db;
          ok = Lookup(&db, i);
        }
        // A failure is only noted. The operation still counts and the worker goes on, so a rate
        // printed after the failure notice includes failed operations.
        if (!ok) failed = true;
        ++ops;
      }
    });
  }
  for (auto& w : workers) w.join();
  // Taken after the joins, because each worker finishes the operation it was in when the deadline
  // passed. Dividing by kSeconds would count those operations but not their time.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) std::printf("  (some operations failed)\n");
  return ops / elapsed;
}

void RunBackend(const char* label, const char* type, const std::string& cs,
                const std::string& registry) {
  // Has to come before any CDBMaster below, as each one takes its backend from the registry file
  // when it is made.
  WriteSettings(registry, type, cs);
  {
    CDBMaster db;
    if (!strova::CreateSchema(&db)) {
      std::printf("%s: schema could not be created, skipped\n", label);
      return;
    }
    // Clears rows already in the table, so that the inserts below do not add a second member0 to
    // member999.
    db.ExecuteSQL("DELETE FROM CD_MEMBER");
    // One transaction around all the inserts spares a commit per row, which on SQLite would
    // dominate the setup.
    db.BeginTrans();
    for (int i = 0; i < kMembers; ++i) {
      db.ExecuteSQL("INSERT INTO CD_MEMBER (MEMBERID, PASSWD, MEMBERNAME) VALUES (?, ?, ?)",
                    {"member" + std::to_string(i), "pw" + std::to_string(i), "Member"});
    }
    db.CommitTrans();
  }
  std::printf("%s (%d members, one parameterised select per operation)\n", label, kMembers);
  // The pool switch is process-wide: once turned on below it stays on for the remaining
  // measurements, and for the setup of the next backend too.
  strova::CDBPool::Instance().SetEnabled(false);
  std::printf("  per-operation CDBMaster, no pool, 1 thread:  %9.0f ops/s\n", Measure(1, Op::kPerOperation));
  strova::CDBPool::Instance().SetEnabled(true);
  std::printf("  per-operation CDBMaster, pooled, 1 thread:   %9.0f ops/s\n", Measure(1, Op::kPerOperation));
  std::printf("  per-operation CDBMaster, pooled, 4 threads:  %9.0f ops/s\n", Measure(4, Op::kPerOperation));
  std::printf("  one CDBMaster kept open, 1 thread:           %9.0f ops/s\n", Measure(1, Op::kShared));
  std::printf("  CDBMaster construction alone, 1 thread:      %9.0f ops/s\n", Measure(1, Op::kConstructOnly));
  std::printf("  CDBMaster construction alone, 4 threads:     %9.0f ops/s\n", Measure(4, Op::kConstructOnly));
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "strova-db-bench-XXXXXX").string();
  // mkdtemp replaces the X characters inside the string itself, so from here on dir holds the real
  // directory name.
  if (mkdtemp(dir.data()) == nullptr) return 1;
  strova::InitInstanceDirectory(dir);
  std::string registry = dir + "/registry.reg";
  strova::InitRegistryFile(registry);
  std::printf("db_bench: %u hardware threads; figures vary with the machine and its load\n",
              std::thread::hardware_concurrency());

  RunBackend("SQLite", "SQLITE", strova::DefaultConnectionString(), registry);
  const char* pg = std::getenv("STROVA_TEST_PG_CONNSTR");
  if (pg != nullptr && *pg != '\0') {
    // The process id keeps the schemas of two simultaneous runs on one server apart.
    std::string schema = "bench" + std::to_string(getpid());
    CDBLogic admin;
    admin.SetConnectionString(pg);
    admin.ExecuteSQL("CREATE SCHEMA " + schema);
    // The search path setting is appended without a separator, so the value of the variable has to
    // end with its own semicolon.
    RunBackend("PostgreSQL", "POSTGRESQL",
               std::string(pg) + "ConnSettings=SET search_path TO " + schema + ";", registry);
    // Reached even when RunBackend gives up early, since it returns instead of exiting. CASCADE is
    // needed because PostgreSQL refuses to drop a schema that still holds tables.
    admin.ExecuteSQL("DROP SCHEMA " + schema + " CASCADE");
  } else {
    std::printf("PostgreSQL: STROVA_TEST_PG_CONNSTR not set, skipped "
                "(eval \"$(scripts/pg-cluster.sh start)\")\n");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
