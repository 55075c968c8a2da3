/*
 * Runs CDBLogic and its connection pool against real databases. The parameterised cases mostly
 * create a table with Exec, work through an object from NewDB and read back through the record set
 * and the static field readers; the later cases set up what they need themselves. Failures are
 * checked by return value, by the log text that LogCapture collects, and by the last error kept
 * for the calling thread.
 */
#include "db/db_logic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "db/db_pool.h"
#include "tests/db/db_fixture.h"
#include "tests/db/log_capture.h"

namespace strova {
namespace {

using DBLogicTest = DBFixture;

TEST_P(DBLogicTest, SelectsWithBoundParametersAndReadsFieldsByName) {
  Exec("CREATE TABLE T (ID INTEGER, NAME VARCHAR(4000), NUM INTEGER)");
  auto db = NewDB();
  // Quotes, a percent sign and a character outside the BMP travel as parameters.
  const std::string tricky = "O'Brien %s \xF0\x9F\x98\x80 'x' --";
  ASSERT_TRUE(db->ExecuteSQL("INSERT INTO T (ID, NAME, NUM) VALUES (?, ?, ?)", {1, tricky, -7}));
  ASSERT_TRUE(db->ExecuteSQL("INSERT INTO T (ID, NAME, NUM) VALUES (?, ?, ?)", {2, "b", 9}));
  // Finding the row by the same text shows that the parameter also compares equal in a condition,
  // not just that it was stored.
  auto rs = db->SelectDB("SELECT ID, NAME, NUM FROM T WHERE NAME = ?", {tricky});
  ASSERT_NE(rs, nullptr);
  ASSERT_FALSE(rs->IsEOF());
  std::string name;
  int32_t num = 0, id = 0;
  // The names here differ in case from the column names: fields are found regardless of case.
  EXPECT_TRUE(CDBLogic::fnADOGetString(rs.get(), "name", &name));
  EXPECT_TRUE(CDBLogic::fnADOGetInt(rs.get(), "Num", &num));
  EXPECT_TRUE(CDBLogic::fnADOGetInt(rs.get(), "ID", &id));
  EXPECT_EQ(name, tricky);
  EXPECT_EQ(num, -7);
  EXPECT_EQ(id, 1);
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
}

TEST_P(DBLogicTest, LongTextArrivesWholeAcrossPieces) {
  Exec("CREATE TABLE T (NAME TEXT)");
  // 2047 units of 'a' put a surrogate pair across the first piece boundary.
  std::string text(2047, 'a');
  // Each of these characters takes two UTF-16 units, so the text has 2047 + 6000 = 8047 units and
  // needs several pieces.
  for (int i = 0; i < 3000; ++i) text += "\xF0\x9F\x98\x80";
  auto db = NewDB();
  ASSERT_TRUE(db->ExecuteSQL("INSERT INTO T (NAME) VALUES (?)", {text}));
  auto rs = db->SelectDB("SELECT NAME FROM T");
  ASSERT_NE(rs, nullptr);
  std::string read;
  EXPECT_TRUE(CDBLogic::fnADOGetString(rs.get(), "NAME", &read));
  EXPECT_EQ(read, text);
}

TEST_P(DBLogicTest, NullsReadAsNullTextAndZero) {
  Exec("CREATE TABLE T (NAME VARCHAR(10), NUM INTEGER)");
  Exec("INSERT INTO T (NAME, NUM) VALUES (NULL, NULL)");
  auto db = NewDB();
  auto rs = db->SelectDB("SELECT NAME, NUM FROM T");
  ASSERT_NE(rs, nullptr);
  std::string name = "x";
  int32_t num = 5;
  bool is_null = false;
  // By default a NULL reads as the text "(null)" and the read counts as successful. Passing false
  // as the last argument gives an empty string instead, and the flag then tells NULL from empty
  // text.
  EXPECT_TRUE(CDBLogic::fnADOGetString(rs.get(), "NAME", &name));
  EXPECT_EQ(name, "(null)");
  EXPECT_TRUE(CDBLogic::fnADOGetString(rs.get(), "NAME", &name, &is_null, false));
  EXPECT_EQ(name, "");
  EXPECT_TRUE(is_null);
  is_null = false;
  EXPECT_TRUE(CDBLogic::fnADOGetInt(rs.get(), "NUM", &num, &is_null));
  // The 5 set beforehand must be overwritten: a NULL number reads as 0, and only the flag tells it
  // from a stored 0.
  EXPECT_EQ(num, 0);
  EXPECT_TRUE(is_null);
}

TEST_P(DBLogicTest, FieldReadFailuresAreLabelledAndLeaveEmptyOutput) {
  Exec("CREATE TABLE T (NAME VARCHAR(10))");
  Exec("INSERT INTO T (NAME) VALUES ('abc')");
  auto db = NewDB();
  auto rs = db->SelectDB("SELECT NAME FROM T");
  ASSERT_NE(rs, nullptr);
  LogCapture log;
  std::string text = "x";
  int32_t num = 5;
  // The output starts as "x" and must come back empty, so a caller that ignores the result does
  // not go on with an old value.
  EXPECT_FALSE(CDBLogic::fnADOGetString(rs.get(), "NO_SUCH_FIELD", &text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(log.Contains("[ADO COM Error : NO_SUCH_FIELD]\r\n\tCode = 42S22:0"));
  // Text that is no number cannot be read as one.
  EXPECT_FALSE(CDBLogic::fnADOGetInt(rs.get(), "NAME", &num));
  EXPECT_EQ(num, 0);
  EXPECT_TRUE(log.Contains("[ADO COM Error : NAME]"));
  // Moves past the only row, so the next read has no current row and reports an invalid cursor
  // state.
  rs->MoveNext();
  EXPECT_FALSE(CDBLogic::fnADOGetString(rs.get(), "NAME", &text));
  EXPECT_NE(LastDBErrorText().find("(24000:0) Invalid cursor state\r\nSource - CDBLogic"),
            std::string::npos);
}

TEST_P(DBLogicTest, EmptyResultIsAnEmptyRecordSet) {
  Exec("CREATE TABLE T (NAME VARCHAR(10))");
  auto db = NewDB();
  auto rs = db->SelectDB("SELECT NAME FROM T WHERE NAME = ?", {"none"});
  // No matching row is not an error: the result is a record set already at its end, while a null
  // pointer stands for a failed select.
  ASSERT_NE(rs, nullptr);
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_EQ(rs->RowCount(), 0u);
}

TEST_P(DBLogicTest, RecordSetOutlivesItsDatabaseObject) {
  Exec("CREATE TABLE T (NAME VARCHAR(10))");
  Exec("INSERT INTO T (NAME) VALUES ('one')");
  Exec("INSERT INTO T (NAME) VALUES ('two')");
  std::unique_ptr<CRecordSet> rs;
  {
    auto db = NewDB();
    rs = db->SelectDB("SELECT NAME FROM T ORDER BY NAME");
  }
  // The database object is gone by now and idle connections are dropped too, so the rows must be
  // readable without either.
  CDBPool::Instance().DiscardIdle(m_strConnectionString);
  ASSERT_NE(rs, nullptr);
  std::string a, b;
  EXPECT_TRUE(CDBLogic::fnADOGetString(rs.get(), "NAME", &a));
  rs->MoveNext();
  EXPECT_TRUE(CDBLogic::fnADOGetString(rs.get(), "NAME", &b));
  EXPECT_EQ(a + b, "onetwo");
}

TEST_P(DBLogicTest, FailedStatementsAreReportedWithTheStatement) {
  auto db = NewDB();
  LogCapture log;
  EXPECT_FALSE(db->ExecuteSQL("UPDATE NO_SUCH_TABLE SET A = 1"));
  EXPECT_TRUE(log.Contains("[ADO COM Error : UPDATE NO_SUCH_TABLE SET A = 1]\r\n\tCode = "));
  // A failed select gives a null pointer and, besides the usual error entry, log lines naming
  // SelectDB and the statement.
  EXPECT_EQ(db->SelectDB("SELECT A FROM NO_SUCH_TABLE"), nullptr);
  std::string text = log.Text();
  EXPECT_NE(text.find("[Error] CDBLogic::SelectDB - fnADOSelect == NULL!!"), std::string::npos);
  EXPECT_NE(text.find("ERROR] (CDBLogic::SelectDB) : SELECT A FROM NO_SUCH_TABLE"),
            std::string::npos);
  EXPECT_NE(text.find("\r\nSource - "), std::string::npos);
  // The object stays usable.
  EXPECT_NE(db->SelectDB("SELECT 1 AS ONE"), nullptr);
}

TEST_P(DBLogicTest, TransactionsCommitAndRollBack) {
  Exec("CREATE TABLE T (ID INTEGER)");
  {
    auto db = NewDB();
    ASSERT_TRUE(db->BeginTrans());
    ASSERT_TRUE(db->ExecuteSQL("INSERT INTO T (ID) VALUES (1)"));
    ASSERT_TRUE(db->RollbackTrans());
    ASSERT_TRUE(db->BeginTrans());
    ASSERT_TRUE(db->ExecuteSQL("INSERT INTO T (ID) VALUES (2)"));
    ASSERT_TRUE(db->CommitTrans());
    // Left open: the pool rolls it back before the connection is used again.
    ASSERT_TRUE(db->BeginTrans());
    ASSERT_TRUE(db->ExecuteSQL("INSERT INTO T (ID) VALUES (3)"));
  }
  auto db = NewDB();
  auto rs = db->SelectDB("SELECT ID FROM T");
  ASSERT_NE(rs, nullptr);
  // Only row 2 may be left: row 1 was rolled back explicitly, and row 3 by the pool after its
  // object went away with the transaction open.
  ASSERT_EQ(rs->RowCount(), 1u);
  int32_t id = 0;
  EXPECT_TRUE(CDBLogic::fnADOGetInt(rs.get(), "ID", &id));
  EXPECT_EQ(id, 2);
  // Autocommit is back: a plain insert is visible to another connection.
  ASSERT_TRUE(db->ExecuteSQL("INSERT INTO T (ID) VALUES (4)"));
  CDBLogic other;
  // The pool keeps connections by connection string, so the changed timeout forces a different
  // connection, which sees row 4 only once it is committed.
  other.SetConnectionString(m_strConnectionString + "Timeout=5001;");
  auto rs2 = other.SelectDB("SELECT ID FROM T WHERE ID = 4");
  if (GetParam() == DBTYPE_SQLITE) {
    ASSERT_NE(rs2, nullptr);
    EXPECT_EQ(rs2->RowCount(), 1u);
  }
}

TEST_P(DBLogicTest, ConnectionsArePooledPerConnectionString) {
  // Drops connections left idle by earlier work, so the counts below start from zero.
  CDBPool::Instance().DiscardIdle(m_strConnectionString);
  {
    auto db = NewDB();
    EXPECT_NE(db->SelectDB("SELECT 1 AS ONE"), nullptr);
  }
  EXPECT_EQ(CDBPool::Instance().IdleCount(m_strConnectionString), 1u);
  std::shared_ptr<CDBConnection> first;
  {
    auto db = NewDB();
    // The connection is taken out of the pool while anyone holds it. This pointer outlives the
    // database object, so the connection returns only at the reset below.
    first = db->ConnectionOpen();
    EXPECT_EQ(CDBPool::Instance().IdleCount(m_strConnectionString), 0u);
  }
  first.reset();
  EXPECT_EQ(CDBPool::Instance().IdleCount(m_strConnectionString), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, DBLogicTest,
                         ::testing::Values(DBTYPE_SQLITE, DBTYPE_POSTGRESQL), BackendName);

// Cases that need no server.

TEST(DBLogicOpenTest, OpensLazily) {
  TempDir dir;
  std::string file = dir.path() + "/lazy.db";
  LogCapture log;
  {
    CDBLogic db;
    db.SetConnectionString(SqliteConnectionString(file));
    // Setting the connection string opens nothing; the first statement does, and SQLite then
    // creates the file.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NE(db.SelectDB("SELECT 1 AS ONE"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_EQ(log.Text(), "");
}

TEST(DBLogicOpenTest, UnreachableDatabaseFailsCleanlyAndRecovers) {
  TempDir dir;
  std::string sub = dir.path() + "/later";
  CDBLogic db;
  // The directory does not exist yet, and SQLite creates a file but not its directory, so opening
  // fails.
  db.SetConnectionString(SqliteConnectionString(sub + "/db.db"));
  {
    LogCapture log;
    EXPECT_EQ(db.SelectDB("SELECT 1 AS ONE"), nullptr);
    EXPECT_FALSE(db.ExecuteSQL("CREATE TABLE T (A INTEGER)"));
    std::string text = log.Text();
    EXPECT_NE(text.find("[ADO COM Error]\r\n\tCode = "), std::string::npos);
    EXPECT_NE(text.find("[ERROR] CDBLogic::ConnectionOpen - re fnADOConnectionOpen failed!!"),
              std::string::npos);
    EXPECT_EQ(text.find("ConnectionOpen Fail!"), std::string::npos);
  }
  // Once the directory is there, the same object must work: a failed open is not remembered, and
  // the next statement tries again.
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  EXPECT_TRUE(db.ExecuteSQL("CREATE TABLE T (A INTEGER)"));
  EXPECT_NE(db.SelectDB("SELECT A FROM T"), nullptr);
}

TEST(DBLogicOpenTest, ConnectionStringIsUsedVerbatim) {
  TempDir dir;
  // The percent sequences would be changed or cause a failure if the string were ever used as a
  // printf format.
  std::string file = dir.path() + "/100%s%n%d.db";
  CDBLogic db;
  db.SetConnectionString(SqliteConnectionString(file));
  EXPECT_TRUE(db.ExecuteSQL("CREATE TABLE T (A INTEGER)"));
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(DBLogicOpenTest, SqliteWithoutDatabaseFileIsRefused) {
  TempDir dir;
  // Working inside the empty directory makes a file created under a relative name show up in the
  // last check.
  std::filesystem::current_path(dir.path());
  CDBLogic db;
  db.SetConnectionString("Driver=SQLite3;Database=;Timeout=5000;");
  LogCapture log;
  EXPECT_EQ(db.SelectDB("SELECT 1 AS ONE"), nullptr);
  EXPECT_TRUE(log.Contains("names no Database file"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DBLogicOpenTest, EachThreadKeepsItsOwnLastError) {
  std::string a, b;
  std::thread ta([&] {
    ReportComError(MakeLayerError("42S22", "first"), "A");
    // The pause gives the other thread time to report its error between this thread's report and
    // its read. If the threads shared one last error, this one would then pick up the text of
    // "second".
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    a = LastDBErrorText();
  });
  std::thread tb([&] {
    ReportComError(MakeLayerError("08001", "second"), "B");
    b = LastDBErrorText();
  });
  ta.join();
  tb.join();
  EXPECT_EQ(a, "(42S22:0) Column not found\r\nSource - CDBLogic\r\nDesc - first");
  EXPECT_EQ(b, "(08001:0) Client unable to establish connection\r\nSource - CDBLogic\r\nDesc - second");
}

}  // namespace
}  // namespace strova
