#include "store/folder_permission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/db_master.h"
#include "db/group_map.h"
#include "platform/instance.h"
#include "platform/registry_file.h"
#include "platform/registry_format.h"
#include "schema/schema.h"
#include "store/home_directory.h"
#include "store/path_forms.h"
#include "tests/db/db_fixture.h"
#include "tests/db/log_capture.h"
#include "tests/store/test_tree.h"
#include "tests/support/eventually.h"

namespace strova {
namespace {

// Member 1 has W on the root, D on /Team and /Team/Docs and W on
// /Team/Docs/Old; member 2 has D on all of them. The database is the
// instance's embedded one.
class FolderPermissionTest : public ::testing::Test {
 protected:
  // The instance directory must be set before CDBMaster is created, since that is where the
  // embedded database lives. No folder such as Team is made under home: the paths in these tests
  // exist only as rows.
  void SetUp() override {
    m_tree.MakeDir("instance");
    m_tree.MakeDir("home");
    InitInstanceDirectory(m_tree.path() + "/instance");
    m_strHome = m_tree.path() + "/home/";
    SetHomeFileSystem(NewPosixFileSystem(m_strHome));
    CDBMaster db;
    ASSERT_TRUE(CreateSchema(&db));
    // Four backslashes in the source are two in the SQL text, and SQLite keeps both. A stored path
    // therefore has two backslashes before each name, and the root is two backslashes alone.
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

  TestTree m_tree;
  std::string m_strHome;
};

TEST_F(FolderPermissionTest, ReadsTheDeepestRowOnThePath) {
  EXPECT_EQ(GetFolderAuthority(1, m_strHome), AUTHORITY_WRITE);
  // m_strHome already ends in a slash, so this path holds a double one, which must not change the
  // folder found.
  EXPECT_EQ(GetFolderAuthority(1, m_strHome + "/Team"), AUTHORITY_DELETE);
  EXPECT_EQ(GetFolderAuthority(1, m_strHome + "/Team/Docs/Old/Deeper"), AUTHORITY_WRITE);
  EXPECT_EQ(GetFolderAuthority(1, m_strHome + "/Other"), AUTHORITY_WRITE);
  EXPECT_EQ(GetFolderAuthority(3, m_strHome + "/Team"), AUTHORITY_READ);  // no rows
}

TEST_F(FolderPermissionTest, ParentIsTheContainingFolder) {
  // The folder itself would give W; the D comes from /Team/Docs, one level up.
  EXPECT_EQ(GetParentFolderAuthority(1, m_strHome + "/Team/Docs/Old"), AUTHORITY_DELETE);
  EXPECT_EQ(GetParentFolderAuthority(1, m_strHome + "/Team"), AUTHORITY_WRITE);  // the root's
}

TEST_F(FolderPermissionTest, SubFoldersMustAllGrantAnAllowedValue) {
  const std::set<int32_t> only_delete{AUTHORITY_DELETE};
  EXPECT_EQ(CheckSubFolderAuthority(1, m_strHome + "/Team", only_delete), 0);  // Old is W
  EXPECT_EQ(CheckSubFolderAuthority(2, m_strHome + "/Team", only_delete), 1);
  // Nothing lies below Old, so no folder can fail the test and the answer is 1, although Old
  // itself is W.
  EXPECT_EQ(CheckSubFolderAuthority(1, m_strHome + "/Team/Docs/Old", only_delete), 1);
  // Only folders strictly below count: /Team/Docs is not below /Team/Do.
  EXPECT_EQ(CheckSubFolderAuthority(1, m_strHome + "/Team/Do", only_delete), 1);
}

// Rows of member 5 and of its groups at several levels of /A/B/C/D/E/F:
// its own W on the root, R on /A/B and D on /A/B/C/D; its group 7 has D on
// /A, W on /A/B/C and X on /A/B/C/D/E; group 6, the parent of 7, has W on
// /A/B/C/D/E/F.
class FolderAuthorityWalkTest : public FolderPermissionTest {
 protected:
  void SetUp() override {
    FolderPermissionTest::SetUp();
    CDBMaster db;
    const std::vector<std::string> paths = {"\\\\A", "\\\\A\\\\B", "\\\\A\\\\B\\\\C",
                                            "\\\\A\\\\B\\\\C\\\\D",
                                            "\\\\A\\\\B\\\\C\\\\D\\\\E",
                                            "\\\\A\\\\B\\\\C\\\\D\\\\E\\\\F"};
    for (size_t i = 0; i < paths.size(); ++i) {
      ASSERT_TRUE(db.ExecuteSQL("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (?, ?)",
                                {static_cast<int32_t>(11 + i), paths[i]}));
    }
    for (const char* sql : {
             "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName) VALUES (6, -1, 'all')",
             "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName) VALUES (7, 6, 'team')",
             "INSERT INTO CD_RELATION (K_MEMBERID, K_GROUPID) VALUES (5, 7)",
             "INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (1, 5, 'W')",
             "INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (12, 5, 'R')",
             "INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (14, 5, 'D')",
             "INSERT INTO CB_GroupAuthority (K_FolderID, K_GroupID, Authority) VALUES (11, 7, 'D')",
             "INSERT INTO CB_GroupAuthority (K_FolderID, K_GroupID, Authority) VALUES (13, 7, 'W')",
             "INSERT INTO CB_GroupAuthority (K_FolderID, K_GroupID, Authority) VALUES (15, 7, 'X')",
             "INSERT INTO CB_GroupAuthority (K_FolderID, K_GroupID, Authority) VALUES (16, 6, 'W')",
         }) {
      ASSERT_TRUE(db.ExecuteSQL(sql)) << sql;
    }
    // The process's group map is loaded again from this instance's groups.
    GroupMapManager* groups = GroupMapManager::GetInstance();
    groups->Reload();
    ASSERT_TRUE(Eventually([groups] {
      std::set<int32_t> keys;
      groups->GetAncestorGroupKeys(&keys, 7);
      return keys == std::set<int32_t>{6, 7};
    }));
  }
};

TEST_F(FolderAuthorityWalkTest, OneWalkGivesEachLevelWhatItsOwnCheckGives) {
  constexpr int32_t X = AUTHORITY_NOACCESS;
  constexpr int32_t R = AUTHORITY_READ;
  constexpr int32_t W = AUTHORITY_WRITE;
  constexpr int32_t D = AUTHORITY_DELETE;
  // By depth below the root: /, /A, ..., /A/B/C/D/E/F, and /A/B/C/D/E/F/G,
  // which has no row of its own.
  const int32_t expected[] = {W, D, R, W, D, X, X, X};
  std::string path = m_strHome;
  std::vector<std::string> levels = {path};
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G"}) {
    path += std::string("/") + name;
    levels.push_back(path);
  }
  for (size_t depth = 0; depth < levels.size(); ++depth) {
    SCOPED_TRACE(levels[depth]);
    EXPECT_EQ(GetFolderAuthority(5, levels[depth]), expected[depth]);
    for (size_t count = 1; count <= depth + 2; ++count) {
      std::vector<int32_t> walked = GetFolderAuthoritiesUpward(5, levels[depth], count);
      // The home root ends the walk.
      ASSERT_EQ(walked.size(), std::min(count, depth + 1)) << count;
      for (size_t up = 0; up < walked.size(); ++up) {
        EXPECT_EQ(walked[up], expected[depth - up]) << "count " << count << ", " << up << " up";
      }
    }
  }
  // Member 1 has no groups: only its own rows, W on the root, D on /Team.
  EXPECT_EQ(GetFolderAuthoritiesUpward(1, m_strHome + "/Team/New", 3),
            (std::vector<int32_t>{D, D, W}));
}

// The permission checks on either backend, which the database settings in
// the registry name as the service's are, with the schema and the home
// directory in the test's directory.
class PermissionBackendFixture : public DBFixture {
 protected:
  void SetUp() override {
    DBFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InitInstanceDirectory(m_dir.path());
    InitRegistryFile(m_dir.path() + "/registry.reg");
    const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + kDatabaseKeyPath;
    ASSERT_EQ(kRegistrySuccess, ProcessRegistryFile().Update([&](RegistryData* data) {
      data->SetValue(key, "SetDBType", kRegSz, RegistryStringData(DBTypeName(GetParam())));
      data->SetValue(key, "ConnectionString", kRegSz, RegistryStringData(m_strConnectionString));
      return kRegistrySuccess;
    }));
    m_strHome = m_dir.path() + "/";
    SetHomeFileSystem(NewPosixFileSystem(m_strHome));
    CDBMaster db;
    ASSERT_EQ(GetParam(), db.db_type());
    ASSERT_TRUE(CreateSchema(&db));
  }

  // A failed assertion here leaves only this helper; the calling test or SetUp runs on, though the
  // test is marked as failed.
  void Run(const std::string& sql, const DBParams& params = {}) {
    CDBMaster db;
    ASSERT_TRUE(db.ExecuteSQL(sql, params)) << sql;
  }

  std::string m_strHome;
};

// Member 1 has "X" on /Deep and D on /Team; member 2 has D on the root, on
// /Team and on /Team/Docs, and W on a folder 300 levels below /Deep.
class FolderPermissionBackendTest : public PermissionBackendFixture {
 protected:
  void SetUp() override {
    PermissionBackendFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string deep = "\\\\Deep";
    for (int level = 2; level <= 300; ++level) deep += "\\\\d";
    const std::vector<std::pair<int32_t, std::string>> folders = {
        {1, "\\\\"}, {2, "\\\\Team"}, {3, "\\\\Team\\\\Docs"}, {5, "\\\\Deep"}, {6, deep}};
    for (const auto& [key, path] : folders) {
      Run("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (?, ?)", {key, path});
    }
    for (const char* sql : {
             "INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (5, 1, 'X')",
             "INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (2, 1, 'D')",
             "INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (1, 2, 'D')",
             "INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (2, 2, 'D')",
             "INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (3, 2, 'D')",
             "INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (6, 2, 'W')",
         }) {
      Run(sql);
    }
  }
};

// Paths go 1,005 levels deep, far past what one LIKE term per level allowed.
TEST_P(FolderPermissionBackendTest, DeepPathsKeepTheirRowsAtEveryDepth) {
  // Member 2 has no row on /Deep itself, so down to level 299 the D of the root applies; from
  // level 300 on the W of the deep folder does.
  struct Case {
    int level;
    int32_t member2;
  } cases[] = {{1, AUTHORITY_DELETE}, {299, AUTHORITY_DELETE}, {300, AUTHORITY_WRITE},
               {500, AUTHORITY_WRITE}, {995, AUTHORITY_WRITE}, {998, AUTHORITY_WRITE},
               {1005, AUTHORITY_WRITE}};
  for (const Case& c : cases) {
    std::string physical = m_strHome + "Deep";
    for (int level = 2; level <= c.level; ++level) physical += "/d";
    // The row on the deep folder belongs to member 2 alone, so for member 1 the X on /Deep stays
    // the deepest one at every level.
    EXPECT_EQ(GetFolderAuthority(1, physical), AUTHORITY_NOACCESS) << c.level;
    EXPECT_EQ(GetFolderAuthority(2, physical), c.member2) << c.level;
  }
}

TEST_P(FolderPermissionBackendTest, AnUnreadableTableRefusesInsteadOfGranting) {
  for (const char* table : {"CB_UserAuthority", "CB_Folder", "CD_RELATION"}) {
    Run(std::string("ALTER TABLE ") + table + " RENAME TO Moved");
    LogCapture log;
    bool unread = false;
    EXPECT_EQ(GetFolderAuthority(1, m_strHome + "Team", &unread), AUTHORITY_NOACCESS) << table;
    EXPECT_TRUE(unread) << table;
    EXPECT_TRUE(log.Contains("[ERROR] (GetFolderAuthority) The authority rows cannot be read"))
        << table;
    unread = false;
    EXPECT_EQ(GetParentFolderAuthority(1, m_strHome + "Team/Sub", &unread), AUTHORITY_NOACCESS) << table;
    EXPECT_TRUE(unread) << table;
    unread = false;
    EXPECT_EQ(GetFolderAuthoritiesUpward(1, m_strHome + "Team", 2, &unread),
              (std::vector<int32_t>{AUTHORITY_NOACCESS, AUTHORITY_NOACCESS}))
        << table;
    EXPECT_TRUE(unread) << table;
    Run(std::string("ALTER TABLE Moved RENAME TO ") + table);
  }
  // Rows read, whatever they grant, are no outage.
  bool unread = true;
  EXPECT_EQ(GetFolderAuthority(1, m_strHome + "Team", &unread), AUTHORITY_DELETE);
  EXPECT_FALSE(unread);
  unread = true;
  GetParentFolderAuthority(1, m_strHome + "Team/Sub", &unread);
  EXPECT_FALSE(unread);
  unread = true;
  GetFolderAuthoritiesUpward(1, m_strHome + "Team", 2, &unread);
  EXPECT_FALSE(unread);

  // Member 2 may delete everything below /Team, but not when the list of
  // folders below cannot be read.
  unread = true;
  EXPECT_EQ(CheckSubFolderAuthority(2, m_strHome + "/Team", {AUTHORITY_DELETE}, &unread), 1);
  EXPECT_FALSE(unread);
  Run("ALTER TABLE CB_Folder RENAME TO Moved");
  LogCapture log;
  EXPECT_EQ(CheckSubFolderAuthority(2, m_strHome + "/Team", {AUTHORITY_DELETE}, &unread), 0);
  EXPECT_TRUE(unread);
  EXPECT_TRUE(log.Contains("[ERROR] (CheckSubFolderAuthority) The folders below cannot be read"));
}

INSTANTIATE_TEST_SUITE_P(Backends, FolderPermissionBackendTest,
                         ::testing::Values(DBTYPE_SQLITE, DBTYPE_POSTGRESQL), BackendName);

// A generated tree below /Team, three levels deep, whose stored paths spell
// their names in mixed case, beside /Teamwork and /Tea, which share its first
// letters, and folders whose names hold LIKE's special characters, dots and
// a letter outside ASCII. Rows at every depth, X, R, W and D mixed (and a
// lower-case d), of member 5 (groups 107, whose parent is 106, and 109),
// member 11 (no groups), member 12 (only group 109) and the group 110 that
// none of them is in; member 13 has no rows at all.
class SubFolderAuthorityTest : public PermissionBackendFixture {
 protected:
  void SetUp() override {
    PermissionBackendFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<std::string> paths = {
        "\\\\",           "\\\\Team",          "\\\\Teamwork",        "\\\\Teamwork\\\\Sub0",
        "\\\\Tea",        "\\\\TEAM\\\\50%",   "\\\\Team\\\\50x",     "\\\\team\\\\a_b",
        "\\\\Team\\\\hidden", "\\\\Team\\\\.hidden", "\\\\Team\\\\",   "\\\\Team\\\\Sub0.",
        "\\\\Team\\\\Sub0.\\\\z", "\\\\Team\\\\\xC3\x89quipe", "\\\\team\\\\\xC3\xA9quipe\\\\x"};
    uint32_t seed = 20270103;
    auto next = [&seed](uint32_t bound) {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % bound;
    };
    // Each level spelled as it is, in lower case or in upper case.
    auto spell = [&next](const std::string& name) {
      std::string out = name;
      const uint32_t choice = next(3);
      for (char& c : out) {
        if (choice == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (choice == 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      return out;
    };
    for (int a = 0; a < 4; ++a) {
      const std::string level1 = "\\\\Sub" + std::to_string(a);
      paths.push_back(spell("\\\\Team") + spell(level1));
      for (int b = 0; b < 3; ++b) {
        const std::string level2 = level1 + "\\\\Sub" + std::to_string(b);
        paths.push_back(spell("\\\\Team") + spell(level2));
        for (int c = 0; c < 2; ++c) {
          paths.push_back(spell("\\\\Team") + spell(level2 + "\\\\Sub" + std::to_string(c)));
        }
      }
    }
    for (const char* sql : {
             "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName) VALUES (106, -1, 'all')",
             "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName) VALUES (107, 106, 'team')",
             "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName) VALUES (109, -1, 'crew')",
             "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName) VALUES (110, -1, 'else')",
             "INSERT INTO CD_RELATION (K_MEMBERID, K_GROUPID) VALUES (5, 107)",
             "INSERT INTO CD_RELATION (K_MEMBERID, K_GROUPID) VALUES (5, 109)",
             "INSERT INTO CD_RELATION (K_MEMBERID, K_GROUPID) VALUES (12, 109)",
         }) {
      Run(sql);
    }
    const char* letters[] = {"D", "D", "D", "D", "W", "W", "R", "R", "X", "d"};
    for (size_t i = 0; i < paths.size(); ++i) {
      const int32_t folder = static_cast<int32_t>(i + 1);
      Run("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (?, ?)", {folder, paths[i]});
      for (int32_t member : {5, 11}) {
        if (next(3) == 0) {
          Run("INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (?, ?, ?)",
              {folder, member, std::string(letters[next(10)])});
        }
      }
      for (int32_t group : {106, 107, 109, 110}) {
        if (next(4) == 0) {
          Run("INSERT INTO CB_GroupAuthority (K_FolderID, K_GroupID, Authority) VALUES (?, ?, ?)",
              {folder, group, std::string(letters[next(10)])});
        }
      }
    }
    // The process's group map is loaded again from this database's groups.
    GroupMapManager* groups = GroupMapManager::GetInstance();
    groups->Reload();
    ASSERT_TRUE(Eventually([groups] {
      std::set<int32_t> keys;
      groups->GetAncestorGroupKeys(&keys, 107);
      groups->GetAncestorGroupKeys(&keys, 109);
      return keys == std::set<int32_t>{106, 107, 109};
    }));
  }
};

TEST_P(SubFolderAuthorityTest, EveryFolderBelowGetsWhatItsOwnCheckGives) {
  std::map<int32_t, int> seen;  // authority value, how often
  for (int32_t member : {5, 11, 12, 13}) {
    for (const char* folder : {"", "Team", "team", "Team/Sub1", "Team/Sub2/Sub0", "Teamwork",
                               "Team/Sub0.", "Team/hidden", "Nothing"}) {
      const std::string physical = m_strHome + "/" + folder;
      SCOPED_TRACE(std::to_string(member) + " on /" + folder);
      std::vector<SubFolderAuthority> set_based;
      ASSERT_TRUE(GetSubFolderAuthorities(member, physical, &set_based));
      std::vector<std::string> listed;
      CDBMaster db;
      ASSERT_EQ(1, db.GetSubFolderPathList(FolderKey(m_strHome, physical) + "\\\\", &listed));
      ASSERT_EQ(set_based.size(), listed.size());
      std::map<std::string, int32_t> per_folder;
      for (const std::string& path : listed) {
        per_folder[path] = GetFolderAuthority(member, PhysicalPathOfFolderKey(m_strHome, path));
      }
      bool all_delete = true;
      for (const SubFolderAuthority& entry : set_based) {
        ASSERT_EQ(per_folder.count(entry.strPath), 1u) << entry.strPath;
        EXPECT_EQ(entry.nAuthority, per_folder[entry.strPath]) << entry.strPath;
        all_delete = all_delete && entry.nAuthority == AUTHORITY_DELETE;
        ++seen[entry.nAuthority];
      }
      EXPECT_EQ(CheckSubFolderAuthority(member, physical, {AUTHORITY_DELETE}), all_delete ? 1 : 0);
    }
  }
  // The checks reached the tree and it gives every value somewhere.
  EXPECT_GT(seen[AUTHORITY_NOACCESS] + seen[AUTHORITY_READ] + seen[AUTHORITY_WRITE] +
                seen[AUTHORITY_DELETE],
            300);
  for (int32_t value : {AUTHORITY_NOACCESS, AUTHORITY_READ, AUTHORITY_WRITE, AUTHORITY_DELETE}) {
    EXPECT_GT(seen[value], 0) << value;
  }
}

// The rules that the generated rows mix, one at a time: member 5's rows and
// those of its group 107 on the folders above \\Case\\A\\B, checked below
// /Case.
TEST_P(SubFolderAuthorityTest, TheCombiningRuleHoldsBelowAFolder) {
  using Rows = std::vector<std::pair<std::string, std::string>>;  // stored path, letter
  struct Case {
    const char* name;
    Rows user;
    Rows group;
    int32_t expected;
  } cases[] = {
      {"no rows", {}, {}, AUTHORITY_READ},
      {"a deeper row overrides", {{"\\\\Case", "D"}, {"\\\\Case\\\\A\\\\B", "W"}}, {},
       AUTHORITY_WRITE},
      {"the member's row beats the group's", {{"\\\\Case\\\\A", "W"}}, {{"\\\\Case\\\\A", "D"}},
       AUTHORITY_WRITE},
      {"a deeper group row beats the member's", {{"\\\\Case", "W"}}, {{"\\\\CASE\\\\a", "D"}},
       AUTHORITY_DELETE},
      {"X higher up in a single list", {}, {{"\\\\Case\\\\A\\\\B", "D"}, {"\\\\case", "X"}},
       AUTHORITY_NOACCESS},
      {"the walk ends with the shorter list", {{"\\\\Case\\\\A\\\\B", "W"}},
       {{"\\\\Case\\\\A", "R"}, {"\\\\Case", "X"}}, AUTHORITY_WRITE},
      {"a sibling's rows do not count", {{"\\\\Case\\\\Ab", "X"}, {"\\\\Case\\\\A\\\\Bc", "X"}},
       {{"\\\\Case\\\\A\\\\", "X"}}, AUTHORITY_READ},
  };
  const std::string listed_path = "\\\\Case\\\\A\\\\B";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run("DELETE FROM CB_Folder");
    Run("DELETE FROM CB_UserAuthority");
    Run("DELETE FROM CB_GroupAuthority");
    Run("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (1, ?)", {listed_path});
    int32_t folder = 1;
    // The folder row of a path: the listed folder's own, or one more.
    auto folder_of = [&](const std::string& path) {
      if (path == listed_path) return 1;
      Run("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (?, ?)", {++folder, path});
      return folder;
    };
    for (const auto& [path, letter] : c.user) {
      Run("INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (?, 5, ?)",
          {folder_of(path), letter});
    }
    for (const auto& [path, letter] : c.group) {
      Run("INSERT INTO CB_GroupAuthority (K_FolderID, K_GroupID, Authority) VALUES (?, 107, ?)",
          {folder_of(path), letter});
    }
    std::vector<SubFolderAuthority> below;
    ASSERT_TRUE(GetSubFolderAuthorities(5, m_strHome + "/Case", &below));
    std::map<std::string, int32_t> found;
    for (const SubFolderAuthority& entry : below) found[entry.strPath] = entry.nAuthority;
    ASSERT_EQ(found.count(listed_path), 1u);
    EXPECT_EQ(found[listed_path], c.expected);
    EXPECT_EQ(GetFolderAuthority(5, m_strHome + "Case/A/B"), c.expected);
  }
}

// However many folders lie below, a check reads their rows in the same few
// statements: the list of folders, the member's rows, its groups and their
// rows. Every value is allowed, so that the check goes through them all.
TEST_P(SubFolderAuthorityTest, AFixedNumberOfStatementsChecksAWholeTree) {
  const std::set<int32_t> any = {AUTHORITY_NOACCESS, AUTHORITY_READ, AUTHORITY_WRITE,
                                 AUTHORITY_DELETE};
  for (const char* folder : {"", "Team", "Team/Sub1/Sub0"}) {
    const uint64_t before = CDBMaster::ThreadStatementCount();
    EXPECT_EQ(CheckSubFolderAuthority(5, m_strHome + "/" + folder, any), 1) << folder;
    EXPECT_LE(CDBMaster::ThreadStatementCount() - before, 4u) << folder;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, SubFolderAuthorityTest,
                         ::testing::Values(DBTYPE_SQLITE, DBTYPE_POSTGRESQL), BackendName);

TEST(FolderPermissionWithoutDatabaseTest, EveryPathIsRefused) {
  TestTree tree;
  tree.MakeDir("instance/BrelDB.db");  // a directory: the database cannot open
  InitInstanceDirectory(tree.path() + "/instance");
  SetHomeFileSystem(NewPosixFileSystem(tree.path() + "/"));
  EXPECT_EQ(GetFolderAuthority(1, tree.path() + "/"), AUTHORITY_NOACCESS);
  // As above, 0 here means that the folders could not be read, not that one of them denied the
  // member.
  EXPECT_EQ(CheckSubFolderAuthority(1, tree.path() + "/", {AUTHORITY_DELETE}), 0);
}

}  // namespace
}  // namespace strova
