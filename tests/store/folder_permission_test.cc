#include "store/folder_permission.h"

#include <gtest/gtest.h>

#include "db/db_master.h"
#include "platform/instance.h"
#include "schema/schema.h"
#include "store/home_directory.h"
#include "tests/db/log_capture.h"
#include "tests/store/test_tree.h"

namespace strova {
namespace {

// Member 1 has W on the root, D on /Team and /Team/Docs and W on
// /Team/Docs/Old; member 2 has D on all of them. The database is the
// instance's embedded one.
class FolderPermissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tree.MakeDir("instance");
    m_tree.MakeDir("home");
    InitInstanceDirectory(m_tree.path() + "/instance");
    m_strHome = m_tree.path() + "/home/";
    SetHomeFileSystem(NewPosixFileSystem(m_strHome));
    CDBMaster db;
    ASSERT_TRUE(CreateSchema(&db));
    const char* rows[] = {
        "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (1, '\\\\')",
        "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (2, '\\\\Team')",
        "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (3, '\\\\Team\\\\Docs')",
        "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (4, '\\\\Team\\\\Docs\\\\Old')",
        "INSERT INTO CB_UserAuthority VALUES (1, 1, 'W')",
        "INSERT INTO CB_UserAuthority VALUES (2, 1, 'D')",
        "INSERT INTO CB_UserAuthority VALUES (3, 1, 'D')",
        "INSERT INTO CB_UserAuthority VALUES (4, 1, 'W')",
        "INSERT INTO CB_UserAuthority VALUES (1, 2, 'D')",
        "INSERT INTO CB_UserAuthority VALUES (2, 2, 'D')",
        "INSERT INTO CB_UserAuthority VALUES (3, 2, 'D')",
        "INSERT INTO CB_UserAuthority VALUES (4, 2, 'D')",
    };
    for (const char* sql : rows) ASSERT_TRUE(db.ExecuteSQL(sql)) << sql;
  }

  void Run(const std::string& sql, const DBParams& params = {}) {
    CDBMaster db;
    ASSERT_TRUE(db.ExecuteSQL(sql, params)) << sql;
  }

  TestTree m_tree;
  std::string m_strHome;
};

TEST_F(FolderPermissionTest, ReadsTheDeepestRowOnThePath) {
  EXPECT_EQ(GetFolderAuthority(1, m_strHome), AUTHORITY_WRITE);
  EXPECT_EQ(GetFolderAuthority(1, m_strHome + "/Team"), AUTHORITY_DELETE);
  EXPECT_EQ(GetFolderAuthority(1, m_strHome + "/Team/Docs/Old/Deeper"), AUTHORITY_WRITE);
  EXPECT_EQ(GetFolderAuthority(1, m_strHome + "/Other"), AUTHORITY_WRITE);
  EXPECT_EQ(GetFolderAuthority(3, m_strHome + "/Team"), AUTHORITY_READ);  // no rows
}

TEST_F(FolderPermissionTest, ParentIsTheContainingFolder) {
  EXPECT_EQ(GetParentFolderAuthority(1, m_strHome + "/Team/Docs/Old"), AUTHORITY_DELETE);
  EXPECT_EQ(GetParentFolderAuthority(1, m_strHome + "/Team"), AUTHORITY_WRITE);  // the root's
}

TEST_F(FolderPermissionTest, SubFoldersMustAllGrantAnAllowedValue) {
  const std::set<int32_t> only_delete{AUTHORITY_DELETE};
  EXPECT_EQ(CheckSubFolderAuthority(1, m_strHome + "/Team", only_delete), 0);  // Old is W
  EXPECT_EQ(CheckSubFolderAuthority(2, m_strHome + "/Team", only_delete), 1);
  EXPECT_EQ(CheckSubFolderAuthority(1, m_strHome + "/Team/Docs/Old", only_delete), 1);
  // Only folders strictly below count: /Team/Docs is not below /Team/Do.
  EXPECT_EQ(CheckSubFolderAuthority(1, m_strHome + "/Team/Do", only_delete), 1);
}

// "X" on /Deep for member 1; member 2 has D from the root and W on a folder
// 300 levels down. Paths go 1,005 levels deep, far past what one LIKE term per
// level allowed.
TEST_F(FolderPermissionTest, DeepPathsKeepTheirRowsAtEveryDepth) {
  std::string key = "\\\\Deep";
  for (int level = 2; level <= 300; ++level) key += "\\\\d";
  Run("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (5, '\\\\Deep')");
  Run("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (6, ?)", {key});
  Run("INSERT INTO CB_UserAuthority VALUES (5, 1, 'X')");
  Run("INSERT INTO CB_UserAuthority VALUES (6, 2, 'W')");
  struct Case {
    int level;
    int32_t member2;
  } cases[] = {{1, AUTHORITY_DELETE}, {299, AUTHORITY_DELETE}, {300, AUTHORITY_WRITE},
               {500, AUTHORITY_WRITE}, {995, AUTHORITY_WRITE}, {998, AUTHORITY_WRITE},
               {1005, AUTHORITY_WRITE}};
  for (const Case& c : cases) {
    std::string physical = m_strHome + "Deep";
    for (int level = 2; level <= c.level; ++level) physical += "/d";
    EXPECT_EQ(GetFolderAuthority(1, physical), AUTHORITY_NOACCESS) << c.level;
    EXPECT_EQ(GetFolderAuthority(2, physical), c.member2) << c.level;
  }
}

TEST_F(FolderPermissionTest, AnUnreadableTableRefusesInsteadOfGranting) {
  for (const char* table : {"CB_UserAuthority", "CB_Folder", "CD_RELATION"}) {
    Run(std::string("ALTER TABLE ") + table + " RENAME TO Moved");
    LogCapture log;
    EXPECT_EQ(GetFolderAuthority(1, m_strHome + "Team"), AUTHORITY_NOACCESS) << table;
    EXPECT_TRUE(log.Contains("[ERROR] (GetFolderAuthority) The authority rows cannot be read"))
        << table;
    Run(std::string("ALTER TABLE Moved RENAME TO ") + table);
  }
  EXPECT_EQ(GetFolderAuthority(1, m_strHome + "Team"), AUTHORITY_DELETE);

  // Member 2 may delete everything below /Team, but not when the list of
  // folders below cannot be read.
  Run("ALTER TABLE CB_Folder RENAME TO Moved");
  LogCapture log;
  EXPECT_EQ(CheckSubFolderAuthority(2, m_strHome + "Team", {AUTHORITY_DELETE}), 0);
  EXPECT_TRUE(log.Contains("[ERROR] (CheckSubFolderAuthority) The folders below cannot be read"));
}

TEST(FolderPermissionWithoutDatabaseTest, EveryPathIsRefused) {
  TestTree tree;
  tree.MakeDir("instance/BrelDB.db");  // a directory: the database cannot open
  InitInstanceDirectory(tree.path() + "/instance");
  SetHomeFileSystem(NewPosixFileSystem(tree.path() + "/"));
  EXPECT_EQ(GetFolderAuthority(1, tree.path() + "/"), AUTHORITY_NOACCESS);
  EXPECT_EQ(CheckSubFolderAuthority(1, tree.path() + "/", {AUTHORITY_DELETE}), 0);
}

}  // namespace
}  // namespace strova
