/*
 * Creates the schema on a SQLite and a PostgreSQL test database, then reads and fills its tables
 * to see that the columns, keys and date handling are as the queries expect. These tests open
 * their own connection from the fixture and must create the schema before anything else. A last
 * test needs no database: it only counts the table statements per dialect, and so covers SQL
 * Server too.
 */
#include "schema/schema.h"

#include <gtest/gtest.h>

#include "tests/db/db_fixture.h"

namespace strova {
namespace {

using SchemaTest = DBFixture;

TEST_P(SchemaTest, CreatesEveryTableAndMayRunAgain) {
  auto db = NewDB();
  ASSERT_TRUE(CreateSchema(db.get())) << LastDBErrorText();
  // The second run meets tables that exist already and must still succeed.
  ASSERT_TRUE(CreateSchema(db.get())) << LastDBErrorText();
  for (const char* sql : {
           "SELECT K_MEMBERID, MEMBERID, PASSWD, MEMBERNAME FROM CD_MEMBER",
           "SELECT K_MEMBERID, K_GROUPID FROM CD_RELATION",
           "SELECT K_GroupID, K_GroupID_P, GroupName, Depth, Position, IsGuestGroup FROM CD_Group",
           "SELECT CryptType FROM CD_Server",
           "SELECT K_FolderID, FolderPath FROM CB_Folder",
           "SELECT Authority, K_FolderID, K_MemberID FROM CB_UserAuthority",
           "SELECT Authority, K_FolderID, K_GroupID FROM CB_GroupAuthority",
           "SELECT WriteDate FROM Log_System",
           "SELECT Version FROM CD_GroupVersion",
       }) {
    EXPECT_NE(db->SelectDB(sql), nullptr) << sql;
  }
}

TEST_P(SchemaTest, KeysAreAssignedAndMemberIdsAreUniqueWithoutRegardToCase) {
  auto db = NewDB();
  ASSERT_TRUE(CreateSchema(db.get()));
  ASSERT_TRUE(db->ExecuteSQL("INSERT INTO CD_MEMBER (MEMBERID, PASSWD) VALUES (?, ?)", {"Ann", "x"}));
  ASSERT_TRUE(db->ExecuteSQL("INSERT INTO CD_MEMBER (MEMBERID, PASSWD) VALUES (?, ?)", {"bob", "y"}));
  // ANN differs from Ann only in case, so the insert is refused and two rows remain.
  EXPECT_FALSE(db->ExecuteSQL("INSERT INTO CD_MEMBER (MEMBERID, PASSWD) VALUES (?, ?)", {"ANN", "z"}));
  auto rs = db->SelectDB("SELECT K_MEMBERID FROM CD_MEMBER ORDER BY K_MEMBERID");
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(rs->RowCount(), 2u);
  int32_t first = 0;
  EXPECT_TRUE(CDBLogic::fnADOGetInt(rs.get(), "K_MEMBERID", &first));
  EXPECT_GT(first, 0);
  // The log table's WriteDate reads as a date.
  ASSERT_TRUE(db->ExecuteSQL("INSERT INTO Log_System (WriteDate, LogText) VALUES ('2024-03-15 09:05:07', 'x')"));
  auto log = db->SelectDB("SELECT WriteDate FROM Log_System");
  ASSERT_NE(log, nullptr);
  std::string date;
  EXPECT_TRUE(CDBLogic::fnADOGetString(log.get(), "WriteDate", &date));
  // The weekday is not stored: reading the column as a string adds it.
  EXPECT_EQ(date, "2024-03-15 09:05:07 (Fri)");
}

TEST(SchemaScriptsTest, EveryShippedDialectHasNineTables) {
  for (int32_t type : {DBTYPE_SQLITE, DBTYPE_POSTGRESQL, DBTYPE_MSSQL}) {
    int tables = 0;
    for (const std::string& sql : SchemaStatements(type)) {
      // Counts statements, not occurrences, and passes over those that create no table.
      if (sql.find("CREATE TABLE") != std::string::npos) ++tables;
    }
    EXPECT_EQ(tables, 9) << type;
  }
  // Oracle has no script here, which shows as an empty list, not an error.
  EXPECT_TRUE(SchemaStatements(DBTYPE_ORACLE).empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, SchemaTest,
                         ::testing::Values(DBTYPE_SQLITE, DBTYPE_POSTGRESQL), BackendName);

}  // namespace
}  // namespace strova
