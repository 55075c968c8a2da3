// Finding, listing, rewriting and deleting folder rows, on SQLite and
// PostgreSQL, with and without the transaction of the folder changes.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/db/log_capture.h"
#include "tests/queries/query_fixture.h"

namespace strova {
namespace {

// Fills the database with folders whose paths are easily confused by SQL matching, then runs the
// folder methods of the master object on them. The helpers read the state back: FolderID and
// SubFolders through the methods under test, Rows by direct queries, so a delete is judged
// independently of the code that made it.
class FolderMaintenanceTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before rows are added.
    if (IsSkipped() || HasFatalFailure()) return;
    for (const auto& [key, path] : kFolders) AddFolder(key, path);
  }

  std::vector<std::string> SubFolders(const std::string& prefix) {
    std::vector<std::string> paths;
    EXPECT_EQ(1, NewMaster()->GetSubFolderPathList(prefix, &paths)) << prefix;
    // Sorted so that the tests don't depend on the order in which the database returns rows; the
    // expected lists must be in byte order too.
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  int32_t FolderID(const std::string& path) {
    // The call returns 1 even when no row matches and then leaves the key alone, so -1 here means
    // not found.
    int32_t key = -1;
    EXPECT_EQ(1, NewMaster()->GetFolderID(path, &key)) << path;
    return key;
  }

  // Rows of a folder key in CB_Folder, CB_GroupAuthority, CB_UserAuthority.
  std::vector<int> Rows(int32_t key) {
    return {Count("SELECT K_FolderID FROM CB_Folder WHERE K_FolderID = ?", {key}),
            Count("SELECT K_FolderID FROM CB_GroupAuthority WHERE K_FolderID = ?", {key}),
            Count("SELECT K_FolderID FROM CB_UserAuthority WHERE K_FolderID = ?", {key})};
  }

  // Raw strings, so the paths really contain doubled backslashes. Several entries form pairs that
  // a wildcard would mix up: 100% with 1000, a_b with axb. The quote in Bob's and the question
  // mark in why? would upset a statement that takes them for a string end or a parameter.
  static inline const std::vector<std::pair<int32_t, std::string>> kFolders = {
      {1, R"(\\Doc)"},      {2, R"(\\Doc\\A)"},   {3, R"(\\Docs)"},     {4, R"(\\Bob's)"},
      {5, R"(\\Bob's\\x)"}, {6, R"(\\100%)"},     {7, R"(\\1000)"},     {8, R"(\\a_b)"},
      {9, R"(\\axb)"},      {10, R"(\\[x])"},     {11, R"(\\why?)"},    {12, R"(\\why)"},
      {13, R"(\\100%\\y)"}, {14, R"(\\whyy)"},
  };
};

// Letter case is ignored, but %, _ and ? in the path asked for stand for themselves.
TEST_P(FolderMaintenanceTest, FolderIDMatchesOnlyItsOwnPath) {
  struct Case {
    const char* path;
    int32_t key;
  } cases[] = {
      {R"(\\Doc)", 1},   {R"(\\doc)", 1},  {R"(\\Bob's)", 4}, {R"(\\100%)", 6}, {R"(\\1000)", 7},
      {R"(\\a_b)", 8},   {R"(\\axb)", 9},  {R"(\\[x])", 10},  {R"(\\why?)", 11}, {R"(\\why)", 12},
      {R"(\\Nope)", -1},  // no row: the key stays as it was
      {R"(\\Do%)", -1},   {R"(\\a?b)", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key, FolderID(c.path)) << c.path;
}

TEST_P(FolderMaintenanceTest, SubFolderListIsAPrefixMatch) {
  using Paths = std::vector<std::string>;
  // Docs is included because the match is on text, not on folder levels. A caller who wants just
  // the children adds the separator, as in the next check.
  EXPECT_EQ((Paths{R"(\\Doc)", R"(\\Doc\\A)", R"(\\Docs)"}), SubFolders(R"(\\Doc)"));
  EXPECT_EQ((Paths{R"(\\Doc\\A)"}), SubFolders(R"(\\Doc\\)"));
  EXPECT_EQ((Paths{R"(\\Bob's)", R"(\\Bob's\\x)"}), SubFolders(R"(\\Bob's)"));
  EXPECT_EQ((Paths{R"(\\100%)", R"(\\100%\\y)"}), SubFolders(R"(\\100%)"));
  EXPECT_EQ((Paths{R"(\\why?)"}), SubFolders(R"(\\why?)"));
  EXPECT_EQ((Paths{}), SubFolders(R"(\\Nope)"));
}

TEST_P(FolderMaintenanceTest, UpdateRewritesExactlyOnePath) {
  auto db = NewMaster();
  EXPECT_EQ(1, db->UpdateDBFolderPath(R"(\\Bob's)", R"(\\Bob's_new)"));
  EXPECT_EQ(4, FolderID(R"(\\Bob's_new)"));
  EXPECT_EQ(5, FolderID(R"(\\Bob's\\x)"));  // the subfolder is the caller's loop
  // With _ taken as a wildcard this would also rename axb, which folder 9 checks below.
  EXPECT_EQ(1, db->UpdateDBFolderPath(R"(\\a_b)", R"(\\a%b)"));
  EXPECT_EQ(8, FolderID(R"(\\a%b)"));
  EXPECT_EQ(9, FolderID(R"(\\axb)"));
  EXPECT_EQ(1, db->UpdateDBFolderPath(R"(\\why?)", R"(\\why!)"));
  EXPECT_EQ(11, FolderID(R"(\\why!)"));
  EXPECT_EQ(12, FolderID(R"(\\why)"));
  EXPECT_EQ(14, FolderID(R"(\\whyy)"));
  EXPECT_EQ(1, db->UpdateDBFolderPath(R"(\\gone)", R"(\\there)"));  // no row: nothing to do
  EXPECT_EQ(-1, FolderID(R"(\\there)"));
}

// A refused statement gives 0, unlike a path without a row, which gives 1.
TEST_P(FolderMaintenanceTest, RefusedUpdateChangesNothing) {
  RefuseUpdates("CB_Folder");
  LogCapture log;
  EXPECT_EQ(0, NewMaster()->UpdateDBFolderPath(R"(\\Doc)", R"(\\Paper)"));
  EXPECT_TRUE(log.Contains("(CDBMaster::UpdateDBFolderPath) [pDBConn->Execute] \r\n"));
  EXPECT_EQ(1, FolderID(R"(\\Doc)"));
}

TEST_P(FolderMaintenanceTest, DeleteRemovesTheFolderAndItsAuthorities) {
  AddGroupAuthority("R", 1, 5);
  AddUserAuthority("W", 1, 10);
  AddUserAuthority("D", 1, 11);
  AddUserAuthority("D", 2, 11);
  auto db = NewMaster();
  EXPECT_EQ(1, db->DeleteAllDBToFolderID(1));
  EXPECT_EQ((std::vector<int>{0, 0, 0}), Rows(1));
  // Folder 2 keeps its own row and its one user authority; it never had a group authority.
  EXPECT_EQ((std::vector<int>{1, 0, 1}), Rows(2));
  EXPECT_EQ(1, db->DeleteAllDBToFolderID(777));  // no rows at all
}

// The folder row is deleted before the group authorities, so when the second delete is refused the
// first one has to be rolled back.
TEST_P(FolderMaintenanceTest, DeleteFailingHalfwayInATransactionChangesNothing) {
  AddGroupAuthority("R", 1, 5);
  AddUserAuthority("W", 1, 10);
  RefuseDeletes("CB_GroupAuthority");
  LogCapture log;
  EXPECT_EQ(0, NewMaster()->DeleteAllDBToFolderID(1));
  EXPECT_TRUE(log.Contains("(CDBMaster::DeleteAllDBToFolderID) [pDBConn->Execute] Type ORACLE QUERY = "
                           "\t\t\t\t\tDELETE FROM CB_GroupAuthority \t\t\t\t\t WHERE K_FolderID = 1 \r\n"));
  EXPECT_EQ((std::vector<int>{1, 1, 1}), Rows(1));
  // The object stays usable after the rollback.
  EXPECT_EQ(1, FolderID(R"(\\Doc)"));
}

TEST_P(FolderMaintenanceTest, DeleteFailingHalfwayWithoutATransactionKeepsTheEarlierDeletes) {
  AddGroupAuthority("R", 1, 5);
  AddUserAuthority("W", 1, 10);
  RefuseDeletes("CB_GroupAuthority");
  LogCapture log;
  // The SQL Server behaviour: each statement on its own.
  EXPECT_EQ(0, NewMaster(DBTYPE_MSSQL)->DeleteAllDBToFolderID(1));
  EXPECT_TRUE(log.Contains("[ERROR] ExecuteSQL Fail DeleteAllDBToFolderID = "
                           "\t\t\t\t\tDELETE FROM CB_GroupAuthority \t\t\t\t\t WHERE K_FolderID = 1"));
  // The folder row is already gone for good, the refused group authority remains, and the user
  // authority was never reached.
  EXPECT_EQ((std::vector<int>{0, 1, 1}), Rows(1));
}

TEST_P(FolderMaintenanceTest, UnreachableDatabaseIsAFailure) {
  auto db = NewMaster();
  // SQLite can create a missing file but not missing directories, so opening this path fails. The
  // same string is used in the PostgreSQL run.
  db->SetConnectionString(SqliteConnectionString(m_dir.path() + "/missing/dir/x.db"));
  int32_t key = -1;
  std::vector<std::string> paths;
  EXPECT_EQ(0, db->GetFolderID(R"(\\Doc)", &key));
  EXPECT_EQ(0, db->GetSubFolderPathList(R"(\\Doc)", &paths));
  EXPECT_EQ(0, db->UpdateDBFolderPath(R"(\\Doc)", R"(\\Paper)"));
  EXPECT_EQ(0, db->DeleteAllDBToFolderID(1));
  // A failed lookup must leave the caller's key untouched.
  EXPECT_EQ(-1, key);
}

INSTANTIATE_TEST_SUITE_P(Backends, FolderMaintenanceTest,
                         ::testing::Values(DBTYPE_SQLITE, DBTYPE_POSTGRESQL), BackendName);

}  // namespace
}  // namespace strova
