// Many threads, each with its own database objects, on one SQLite file: the
// embedded database's default settings (WAL, busy timeout) let every writer
// through, and read-then-write transactions take their lock first.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "db/db_logic.h"
#include "tests/db/db_test_util.h"

namespace strova {
namespace {

TEST(DBConcurrencyTest, EightWritersOnOneSqliteFileAllSucceed) {
  TempDir dir;
  const std::string cs = SqliteConnectionString(dir.path() + "/c.db");
  {
    CDBLogic db;
    db.SetConnectionString(cs);
    ASSERT_TRUE(db.ExecuteSQL("CREATE TABLE T (ID INTEGER, N INTEGER)"));
    ASSERT_TRUE(db.ExecuteSQL("CREATE TABLE C (V INTEGER)"));
    ASSERT_TRUE(db.ExecuteSQL("INSERT INTO C (V) VALUES (0)"));
  }
  constexpr int kThreads = 8, kOps = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kOps; ++i) {
        CDBLogic db;  // one object per operation, as the service does
        db.SetConnectionString(cs);
        db.SetDBType(DBTYPE_SQLITE);
        if (!db.ExecuteSQL("INSERT INTO T (ID, N) VALUES (?, ?)", {t, i})) ++failures;
        // Read, then write what was read: only safe inside one transaction.
        int32_t v = 0;
        bool ok = db.BeginTrans();
        auto rs = ok ? db.SelectDB("SELECT V FROM C") : nullptr;
        ok = rs && CDBLogic::fnADOGetInt(rs.get(), "V", &v) &&
             db.ExecuteSQL("UPDATE C SET V = ?", {v + 1}) && db.CommitTrans();
        if (!ok) {
          ++failures;
          db.RollbackTrans();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  CDBLogic db;
  db.SetConnectionString(cs);
  auto rows = db.SelectDB("SELECT COUNT(*) AS N FROM T");
  auto counter = db.SelectDB("SELECT V FROM C");
  ASSERT_NE(rows, nullptr);
  ASSERT_NE(counter, nullptr);
  int32_t n = 0, v = 0;
  EXPECT_TRUE(CDBLogic::fnADOGetInt(rows.get(), "N", &n));
  EXPECT_TRUE(CDBLogic::fnADOGetInt(counter.get(), "V", &v));
  EXPECT_EQ(n, kThreads * kOps);
  EXPECT_EQ(v, kThreads * kOps);
}

}  // namespace
}  // namespace strova
