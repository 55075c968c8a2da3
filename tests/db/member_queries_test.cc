// The login check, CryptType, a member's groups and the group table load, on
// SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include "db/group_map.h"
#include "tests/db/log_capture.h"
#include "tests/db/query_fixture.h"

namespace strova {
namespace {

using MemberQueryTest = QueryFixture;

// Result 0 means no row for the id, 1 a row that is refused, and 2 a match with the key filled in.
// The quote cases show that id and password reach the query as data: the id x' OR '1'='1 finds
// nobody and gives 0. A NULL password is refused for an empty input and for the text (null), while
// a stored empty password accepts an empty one.
TEST_P(MemberQueryTest, LoginCheckMatchesIdAndPasswordExactly) {
  AddMember(10, "alice", "Secret1");
  AddMember(11, "o'neil", "it's");
  AddMember(12, "nopass", nullptr);
  AddMember(13, "empty", "");
  struct Case {
    const char* id;
    const char* password;
    int expected;
    int32_t key;  // checked with result 2
  } cases[] = {
      {"bob", "Secret1", 0, 0},
      {"alice", "wrong", 1, 0},
      {"alice", "Secret1", 2, 10},
      {"alice", "secret1", 1, 0},               // password letter case
      {"alice", "Secret1 ", 1, 0},              // whole string
      {"Alice", "Secret1", 1, 0},  // found without regard to case, refused by the check
      {"o'neil", "it's", 2, 11},
      {"x' OR '1'='1", "x' OR '1'='1", 0, 0},
      {"nopass", "(null)", 1, 0},
      {"nopass", "", 1, 0},
      {"empty", "", 2, 13},
  };
  auto db = NewMaster();
  for (const Case& c : cases) {
    // Set anew for each case to a key no member has, so a result of 2 that leaves the key
    // unwritten fails below instead of passing on an earlier case's key.
    int32_t key = -5;
    EXPECT_EQ(c.expected, db->CheckLoginAuth(c.id, c.password, &key)) << c.id << " / " << c.password;
    if (c.expected == 2) {
      EXPECT_EQ(c.key, key) << c.id;
    }
  }
}

// Both rows match either spelling when case is ignored, so the check has to look past a row that
// differs in case. With the same password on both, only the key tells which row was taken.
TEST_P(MemberQueryTest, LoginCheckPicksTheExactRowAmongCaseVariants) {
  AddMember(20, "Carol", "pw");
  AddMember(21, "carol", "pw");
  auto db = NewMaster();
  int32_t key = 0;
  EXPECT_EQ(2, db->CheckLoginAuth("carol", "pw", &key));
  EXPECT_EQ(21, key);
  EXPECT_EQ(2, db->CheckLoginAuth("Carol", "pw", &key));
  EXPECT_EQ(20, key);
  // Rows are found but neither id is equal, hence 1 and not the 0 of an unknown id.
  EXPECT_EQ(1, db->CheckLoginAuth("CAROL", "pw", &key));
}

TEST_P(MemberQueryTest, LoginCheckOnAnUnreachableDatabase) {
  auto db = NewMaster();
  // SQLite does not create missing directories, so opening this path fails.
  db->SetConnectionString(SqliteConnectionString(m_dir.path() + "/missing/dir/x.db"));
  LogCapture log;
  int32_t key = 0;
  // The same 0 as for an unknown id; only the log line tells the two apart.
  EXPECT_EQ(0, db->CheckLoginAuth("alice", "Secret1", &key));
  EXPECT_TRUE(log.Contains("[ERROR] (CDBMaster::CheckLoginAuth) Because SQL SelectDB is NULL, userID = alice"));
}

TEST_P(MemberQueryTest, CryptTypeIsOneOnlyForOne) {
  auto db = NewMaster();
  EXPECT_EQ(0, db->CheckCryptType());  // no row
  for (const char* value : {"NULL", "0", "2", "1"}) {
    // Leaves one row at a time, so the answer cannot come from an earlier value.
    Exec("DELETE FROM CD_Server");
    Exec(std::string("INSERT INTO CD_Server (CryptType) VALUES (") + value + ")");
    EXPECT_EQ(std::string(value) == "1" ? 1 : 0, db->CheckCryptType()) << value;
  }
}

// The shared group version: no row reads as 0; each raise adds one, from an
// empty table too and whatever rows there are; without the table it cannot
// be read or raised.
TEST_P(MemberQueryTest, TheGroupVersionIsReadAndRaised) {
  Exec("CREATE TABLE CD_GroupVersion (Version INTEGER NOT NULL DEFAULT 0)");
  auto db = NewMaster();
  // Starts at -1 so that the 0 expected from the empty table must have been written by the read.
  int32_t version = -1;
  ASSERT_TRUE(db->ReadGroupVersion(&version));
  EXPECT_EQ(0, version);
  for (int32_t expected : {1, 2, 3}) {
    ASSERT_TRUE(db->RaiseGroupVersion());
    ASSERT_TRUE(db->ReadGroupVersion(&version));
    EXPECT_EQ(expected, version);
  }
  // The version stands at 3 here; with a row of 10 added, the next raise must give 11, not 4.
  Exec("INSERT INTO CD_GroupVersion (Version) VALUES (10)");
  ASSERT_TRUE(db->RaiseGroupVersion());
  ASSERT_TRUE(db->ReadGroupVersion(&version));
  EXPECT_EQ(11, version);

  Exec("DROP TABLE CD_GroupVersion");
  LogCapture log;
  EXPECT_FALSE(db->ReadGroupVersion(&version));
  // A failed read leaves the caller's value as it was.
  EXPECT_EQ(11, version);
  EXPECT_FALSE(db->RaiseGroupVersion());
}

TEST_P(MemberQueryTest, GroupKeysOfAMember) {
  AddRelation(10, 3);
  AddRelation(10, 5);
  AddRelation(10, 3);
  AddRelation(11, 7);
  auto db = NewMaster();
  std::vector<int32_t> keys;
  EXPECT_EQ(1, db->GetUserGroupKey(10, &keys));
  // Sorted so that the check does not depend on the order of the rows.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ((std::vector<int32_t>{3, 3, 5}), keys);  // duplicates stay
  keys.clear();
  // A member without groups is a success with an empty list, not an error.
  EXPECT_EQ(1, db->GetUserGroupKey(99, &keys));
  EXPECT_TRUE(keys.empty());
}

TEST_P(MemberQueryTest, GroupTableLoadSkipsGuestsAndKeepsTheLaterDuplicate) {
  AddGroup(1, -1, 0, 0);
  AddGroup(2, 1, 1, 0);
  AddGroup(3, 1, 1, 1, "1");     // guest group
  AddGroup(4, 1, 1, 2, "NULL");  // IsGuestGroup NULL: the condition is not true
  AddGroup(5, 2, 2, 0);
  AddGroup(5, 1, 1, 5);  // same key, earlier in Depth, Position order
  GroupMap groups;
  LogCapture log;
  auto db = NewMaster();
  EXPECT_EQ(1, db->GetDBGroupData(&groups));
  // Counts the rows read, not the keys kept: groups 1, 2 and both rows of 5 make 4, while the map
  // ends with three keys.
  EXPECT_TRUE(log.Contains("[INFO] (CDBMaster::GetDBGroupData) Group Map Count = 4"));
  std::vector<int32_t> keys;
  for (const auto& [key, info] : groups) keys.push_back(key);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 5}), keys);
  // The row with parent 1 has Depth 1 and the one with parent 2 has Depth 2, so the latter comes
  // last and wins, although it was inserted first.
  EXPECT_EQ(2, groups[5]->nParentKey);
  EXPECT_EQ(2, groups[5]->nDepth);
  EXPECT_EQ("group 5", groups[5]->strName);
  EXPECT_EQ(-1, groups[1]->nParentKey);
}

TEST_P(MemberQueryTest, GroupMapLoadsThroughTheDatabase) {
  AddGroup(1, -1, 0, 0);
  AddGroup(2, 1, 1, 0);
  // Declared before both managers so that the directory outlives them. No ServerInfo.ini is
  // written into it.
  TempDir ini_dir;
  GroupMapManager manager(
      [this](GroupMap* groups) { return NewMaster()->GetDBGroupData(groups) == 1; },
      ini_dir.path() + "/ServerInfo.ini");
  // Reload only asks for a load; the map may be read for the new groups once WaitReady returns
  // true.
  manager.Reload();
  ASSERT_TRUE(manager.WaitReady(std::chrono::milliseconds(60000)));
  std::set<int32_t> keys;
  manager.GetAncestorGroupKeys(&keys, 2);
  EXPECT_EQ((std::set<int32_t>{1, 2}), keys);

  // A load against a database that is gone leaves the map empty.
  GroupMapManager broken(
      [this](GroupMap* groups) {
        auto db = NewMaster();
        db->SetConnectionString(SqliteConnectionString(m_dir.path() + "/missing/dir/x.db"));
        return db->GetDBGroupData(groups) == 1;
      },
      ini_dir.path() + "/ServerInfo.ini");
  broken.Reload();
  // True here means that the load is over, not that it succeeded, so the map itself is checked
  // next.
  ASSERT_TRUE(broken.WaitReady(std::chrono::milliseconds(60000)));
  EXPECT_TRUE(broken.Groups()->empty());
}

// Runs each test above once per backend; GetParam() in the fixture gives the type.
INSTANTIATE_TEST_SUITE_P(Backends, MemberQueryTest,
                         ::testing::Values(DBTYPE_SQLITE, DBTYPE_POSTGRESQL), BackendName);

}  // namespace
}  // namespace strova
