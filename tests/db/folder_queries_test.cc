// The authority lists of a member and of its groups along a path, on SQLite
// and PostgreSQL: names with LIKE's special characters, letter case, depth
// order, and the group tree with guests, missing parents and loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "db/group_map.h"
#include "tests/db/log_capture.h"
#include "tests/db/query_fixture.h"

namespace strova {
namespace {

using Entries = std::vector<std::pair<int32_t, int32_t>>;  // authority, length

// Characters of a stored path, the length SQLite and PostgreSQL report.
int32_t Chars(const std::string& path) {
  return static_cast<int32_t>(std::count_if(path.begin(), path.end(),
                                            [](char c) { return (c & 0xC0) != 0x80; }));
}

Entries Pairs(const std::vector<AuthorityEntry>& list) {
  Entries out;
  for (const AuthorityEntry& e : list) out.emplace_back(e.nAuthority, e.nFolderPathLength);
  return out;
}

// The depth below the home root of each entry's folder.
std::vector<int32_t> Depths(const std::vector<AuthorityEntry>& list) {
  std::vector<int32_t> out;
  for (const AuthorityEntry& e : list) out.push_back(e.nFolderDepth);
  return out;
}

// Rows of equal length come in the database's order.
Entries Sorted(Entries entries) {
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
  return entries;
}

class FolderQueryTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const auto& [key, path] : kFolders) AddFolder(key, path);
  }

  static inline const std::vector<std::pair<int32_t, std::string>> kFolders = {
      {1, R"(\\)"},          {2, R"(\\Team)"},      {3, R"(\\Team\\Docs)"}, {4, R"(\\Bob's)"},
      {5, R"(\\50%)"},       {6, R"(\\50x)"},       {7, R"(\\a_b)"},        {8, R"(\\axb)"},
      {9, R"(\\[old])"},     {10, R"(\\why?)"},     {11, R"(\\why)"},       {12, R"(\\50%\\Sub)"},
      {13, R"(\\50x\\Sub)"}, {14, "\\\\\xC3\x84rger"}, {15, R"(\\a_b\\c)"},
      {16, R"(\\Tea)"},       {17, R"(\\Team\\Do)"}, {18, R"(\\Team\\Docs\\)"},
  };
};

TEST_P(FolderQueryTest, MemberRowsAlongThePathDeepestFirst) {
  const int32_t member = 10;
  AddUserAuthority("R", 1, member);
  AddUserAuthority("w", 2, member);  // lower case counts
  AddUserAuthority("Z", 4, member);  // not a letter of the table
  AddUserAuthority("D", 5, member);
  AddUserAuthority("X", 6, member);
  AddUserAuthority("W", 7, member);
  AddUserAuthority("X", 8, member);
  AddUserAuthority("D", 9, member);
  AddUserAuthority("W", 10, member);
  AddUserAuthority("X", 11, member);
  AddUserAuthority("R", 12, member);
  AddUserAuthority("X", 13, member);
  AddUserAuthority("W", 14, member);
  // Beginnings of /Team/Docs that end inside a name, and a path with a
  // separator at its end: none of them is a folder on the way.
  AddUserAuthority("X", 16, member);
  AddUserAuthority("X", 17, member);
  AddUserAuthority("X", 18, member);
  AddUserAuthority("D", 3, 11);  // another member's row

  const Entries root = {{3, 2}};
  auto with_root = [&](Entries e) {
    e.insert(e.end(), root.begin(), root.end());
    return e;
  };
  struct Case {
    std::vector<std::string> components;
    Entries expected;
  } cases[] = {
      {{}, root},
      {{"Team", "Docs"}, with_root({{4, Chars(R"(\\Team)")}})},
      {{"TEAM"}, with_root({{4, Chars(R"(\\Team)")}})},
      {{"Bob's"}, root},
      {{"50%"}, with_root({{8, Chars(R"(\\50%)")}})},
      {{"50%", "Sub"}, with_root({{3, Chars(R"(\\50%\\Sub)")}, {8, Chars(R"(\\50%)")}})},
      {{"50x", "Sub"}, with_root({{2, Chars(R"(\\50x\\Sub)")}, {2, Chars(R"(\\50x)")}})},
      {{"a_b"}, with_root({{4, Chars(R"(\\a_b)")}})},
      {{"axb"}, with_root({{2, Chars(R"(\\axb)")}})},
      {{"[old]"}, with_root({{8, Chars(R"(\\[old])")}})},
      {{"why?"}, with_root({{4, Chars(R"(\\why?)")}})},
      {{"why"}, with_root({{2, Chars(R"(\\why)")}})},
      {{"\xC3\x84rger"}, with_root({{4, 7}})},
      {{"Nope", "Deeper"}, root},
  };
  auto db = NewMaster();
  for (const Case& c : cases) {
    std::vector<AuthorityEntry> list = {{9, 9}};  // emptied first
    EXPECT_EQ(1, db->GetUserAccessAuthList(member, c.components, &list));
    std::string where = c.components.empty() ? "(root)" : c.components.front();
    EXPECT_EQ(c.expected, Pairs(list)) << where;
  }
  std::vector<AuthorityEntry> list;
  EXPECT_EQ(1, db->GetUserAccessAuthList(99, {"Team"}, &list));
  EXPECT_TRUE(list.empty());
}

// The rows of a whole tree: those along the path and those on every folder
// below it, whatever the case of their stored paths, each with its path as
// the database folds it; folders whose names only begin alike stay out.
TEST_P(FolderQueryTest, TreeRowsAddEveryFolderBelowThePathWithItsKey) {
  const int32_t member = 10;
  for (const auto& [key, path] : kFolders) AddUserAuthority("D", key, member);
  AddFolder(19, R"(\\TEAM\\Docs\\Old)");
  AddUserAuthority("W", 19, member);
  struct Case {
    std::vector<std::string> components;
    std::vector<std::string> keys;  // sorted
  } cases[] = {
      {{"Team"},
       {R"(\\)", R"(\\team)", R"(\\team\\do)", R"(\\team\\docs)", R"(\\team\\docs\\)",
        R"(\\team\\docs\\old)"}},
      {{"team", "DOCS"},
       {R"(\\)", R"(\\team)", R"(\\team\\docs)", R"(\\team\\docs\\)", R"(\\team\\docs\\old)"}},
      {{"50%"}, {R"(\\)", R"(\\50%)", R"(\\50%\\sub)"}},
      {{"a_b"}, {R"(\\)", R"(\\a_b)", R"(\\a_b\\c)"}},
  };
  auto db = NewMaster();
  for (const Case& c : cases) {
    std::vector<FolderAuthorityRow> rows = {{}};  // emptied first
    EXPECT_EQ(1, db->GetUserTreeAuthList(member, c.components, &rows));
    std::vector<std::string> keys;
    for (const FolderAuthorityRow& row : rows) keys.push_back(row.strFolderKey);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(c.keys, keys) << c.components.front();
    // In the order of the path lists: deepest first.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return a.entry.nFolderPathLength > b.entry.nFolderPathLength;
    })) << c.components.front();
  }
}

TEST_P(FolderQueryTest, GroupRowsFollowTheGroupTree) {
  // 1 root; 2 below 1; 3 a guest group below 1; 4 below a group that is not
  // there; 5 and 6 each other's parent; 7 below 2.
  AddGroup(1, -1, 0, 0);
  AddGroup(2, 1, 1, 0);
  AddGroup(3, 1, 1, 1, "1");
  AddGroup(4, 99, 1, 2);
  AddGroup(5, 6, 2, 0);
  AddGroup(6, 5, 2, 1);
  AddGroup(7, 2, 2, 2);
  AddGroupAuthority("R", 1, 1);
  AddGroupAuthority("W", 2, 2);
  AddGroupAuthority("X", 2, 7);
  AddGroupAuthority("D", 3, 4);
  AddGroupAuthority("W", 2, 99);
  AddGroupAuthority("D", 1, 3);
  AddGroupAuthority("w", 2, 6);
  AddRelation(20, 7);
  AddRelation(21, 3);
  AddRelation(23, 4);
  AddRelation(24, 5);
  AddRelation(25, 7);
  AddRelation(25, 4);
  AddRelation(25, 7);

  TempDir ini_dir;
  GroupMapManager groups([this](GroupMap* map) { return NewMaster()->GetDBGroupData(map) == 1; },
                         ini_dir.path() + "/ServerInfo.ini");
  groups.Reload();
  ASSERT_TRUE(groups.WaitReady(std::chrono::milliseconds(60000)));

  const int32_t team = Chars(R"(\\Team)"), docs = Chars(R"(\\Team\\Docs)");
  const std::vector<std::string> path = {"Team", "Docs"};
  struct Case {
    int32_t member;
    int expected_result;
    Entries expected;
  } cases[] = {
      {20, 1, {{2, team}, {4, team}, {3, 2}}},                // 7, 2, 1
      {23, 1, {{8, docs}}},                                   // 4; its parent is missing
      {24, 1, {{4, team}}},                                   // 5 and 6, the loop ends
      {25, 1, {{8, docs}, {2, team}, {4, team}, {3, 2}}},     // 7, 4 and 7 again
  };
  auto db = NewMaster();
  for (const Case& c : cases) {
    std::vector<AuthorityEntry> list;
    EXPECT_EQ(c.expected_result, db->GetGroupAccessAuthList(c.member, path, &list, groups)) << c.member;
    EXPECT_EQ(c.expected, Sorted(Pairs(list))) << c.member;
    // Deepest first.
    for (size_t i = 1; i < list.size(); ++i) {
      EXPECT_GE(list[i - 1].nFolderPathLength, list[i].nFolderPathLength) << c.member;
    }
  }
  for (int32_t member : {21, 22}) {  // only a guest group; no group
    LogCapture log;
    std::vector<AuthorityEntry> list = {{9, 9}};
    EXPECT_EQ(0, db->GetGroupAccessAuthList(member, path, &list, groups));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(log.Contains("[INFO] (CDBMaster::GetGroupAccessAuthList) Member is no group.\r\n"));
  }
}

// A group map loaded once through `loader` (whether or not that succeeds),
// with a ServerInfo.ini place of its own.
class OneGroup {
 public:
  explicit OneGroup(std::function<bool(GroupMap*)> loader)
      : m_groups(std::move(loader), m_dir.path() + "/ServerInfo.ini") {
    m_groups.Reload();
    m_groups.WaitReady(std::chrono::milliseconds(60000));
  }
  const GroupMapManager& groups() const { return m_groups; }

 private:
  TempDir m_dir;
  GroupMapManager m_groups;
};

TEST_P(FolderQueryTest, DeepPathsFindTheirRowsAtEveryDepth) {
  const int32_t member = 10;
  std::string level300 = R"(\\Deep)";
  for (int level = 2; level <= 300; ++level) level300 += R"(\\d)";
  AddFolder(30, R"(\\Deep)");
  AddFolder(31, level300);
  AddUserAuthority("X", 30, member);
  AddUserAuthority("W", 31, member);
  AddGroup(1, -1, 0, 0);
  AddRelation(member, 1);
  AddGroupAuthority("X", 30, 1);
  OneGroup one([this](GroupMap* map) { return NewMaster()->GetDBGroupData(map) == 1; });

  const Entries deep = {{2, Chars(R"(\\Deep)")}};
  const Entries both = {{4, Chars(level300)}, {2, Chars(R"(\\Deep)")}};
  struct Case {
    int level;
    Entries user;
  } cases[] = {{1, deep}, {299, deep}, {300, both}, {500, both}, {995, both}, {998, both}, {1005, both}};
  auto db = NewMaster();
  for (const Case& c : cases) {
    std::vector<std::string> path = {"Deep"};
    path.resize(c.level, "D");  // another case than the stored rows
    std::vector<AuthorityEntry> list;
    EXPECT_EQ(1, db->GetUserAccessAuthList(member, path, &list)) << c.level;
    EXPECT_EQ(c.user, Pairs(list)) << c.level;
    const std::vector<int32_t> depths = c.level >= 300 ? std::vector<int32_t>{300, 1}
                                                       : std::vector<int32_t>{1};
    EXPECT_EQ(Depths(list), depths) << c.level;
    EXPECT_EQ(1, db->GetGroupAccessAuthList(member, path, &list, one.groups())) << c.level;
    EXPECT_EQ(deep, Pairs(list)) << c.level;
    EXPECT_EQ(Depths(list), std::vector<int32_t>{1}) << c.level;
  }
}

TEST_P(FolderQueryTest, AnUnreadableTableIsAFailureNotAnEmptyList) {
  const int32_t member = 10;
  AddUserAuthority("W", 2, member);
  AddGroup(1, -1, 0, 0);
  AddRelation(member, 1);
  AddGroupAuthority("D", 2, 1);
  OneGroup one([this](GroupMap* map) { return NewMaster()->GetDBGroupData(map) == 1; });
  struct Case {
    const char* table;
    int user;
    int group;
  } cases[] = {
      {"CB_UserAuthority", 0, 1},
      {"CB_GroupAuthority", 1, -1},
      {"CD_RELATION", 1, -1},
      {"CB_Folder", 0, -1},
  };
  auto db = NewMaster();
  for (const Case& c : cases) {
    Exec(std::string("ALTER TABLE ") + c.table + " RENAME TO Moved");
    std::vector<AuthorityEntry> user = {{9, 9}};
    std::vector<AuthorityEntry> group = {{9, 9}};
    EXPECT_EQ(c.user, db->GetUserAccessAuthList(member, {"Team"}, &user)) << c.table;
    EXPECT_EQ(c.user == 1, !user.empty()) << c.table;
    LogCapture log;
    EXPECT_EQ(c.group, db->GetGroupAccessAuthList(member, {"Team"}, &group, one.groups())) << c.table;
    EXPECT_EQ(c.group == 1, !group.empty()) << c.table;
    if (c.group != 1) {
      EXPECT_FALSE(log.Contains("Member is no group.")) << c.table;
    }
    Exec(std::string("ALTER TABLE Moved RENAME TO ") + c.table);
  }
}

TEST_P(FolderQueryTest, GroupRowsWithoutALoadedMapAreRefused) {
  AddGroup(1, -1, 0, 0);
  AddRelation(10, 1);
  AddGroupAuthority("D", 2, 1);
  Exec("ALTER TABLE CD_Group RENAME TO Moved");
  OneGroup never([this](GroupMap* map) { return NewMaster()->GetDBGroupData(map) == 1; });
  Exec("ALTER TABLE Moved RENAME TO CD_Group");
  ASSERT_FALSE(never.groups().HasLoaded());

  auto db = NewMaster();
  LogCapture log;
  std::vector<AuthorityEntry> list = {{9, 9}};
  EXPECT_EQ(-1, db->GetGroupAccessAuthList(10, {"Team"}, &list, never.groups()));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(log.Contains("[ERROR] (CDBMaster::GetGroupAccessAuthList) The group map has not been loaded"));
  // A member without groups does not depend on the map.
  EXPECT_EQ(0, db->GetGroupAccessAuthList(11, {"Team"}, &list, never.groups()));
}

TEST_P(FolderQueryTest, UnreachableDatabaseGivesEmptyLists) {
  auto db = NewMaster();
  db->SetConnectionString(SqliteConnectionString(m_dir.path() + "/missing/dir/x.db"));
  std::vector<AuthorityEntry> list = {{9, 9}};
  EXPECT_EQ(0, db->GetUserAccessAuthList(10, {"Team"}, &list));
  EXPECT_TRUE(list.empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, FolderQueryTest,
                         ::testing::Values(DBTYPE_SQLITE, DBTYPE_POSTGRESQL), BackendName);

}  // namespace
}  // namespace strova
