// The process-wide group map on the instance's embedded database: created on
// first use, read by the group authority query, reloaded when the group
// version in ServerInfo.ini grows.
#include <gtest/gtest.h>

#include <fstream>

#include "db/db_master.h"
#include "db/group_map.h"
#include "platform/instance.h"
#include "tests/db/db_test_util.h"

namespace strova {
namespace {

class InstanceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InitInstanceDirectory(m_dir.path()); }
  void TearDown() override { GroupMapManager::Shutdown(); }

 private:
  TempDir m_dir;
};
::testing::Environment* const kInstance = ::testing::AddGlobalTestEnvironment(new InstanceEnvironment);

void WriteVersion(int version) {
  std::ofstream(InstancePath("ServerInfo.ini")) << "[GroupInfo]\r\nVersion=" << version << "\r\n";
}

TEST(GroupMapInstanceTest, LoadsAtFirstUseAndReloadsOnANewVersion) {
  CDBMaster db;
  for (const char* sql : {
           "CREATE TABLE CD_Group (K_GroupID INTEGER, K_GroupID_P INTEGER, GroupName VARCHAR(100), "
           "Depth INTEGER, Position INTEGER, IsGuestGroup INTEGER)",
           "CREATE TABLE CD_RELATION (K_MEMBERID INTEGER, K_GROUPID INTEGER)",
           "CREATE TABLE CB_Folder (K_FolderID INTEGER, FolderPath VARCHAR(1000))",
           "CREATE TABLE CB_GroupAuthority (Authority VARCHAR(1), K_FolderID INTEGER, K_GroupID INTEGER)",
           "INSERT INTO CD_Group VALUES (1, -1, 'all', 0, 0, 0)",
           "INSERT INTO CD_Group VALUES (2, 1, 'team', 1, 0, 0)",
           "INSERT INTO CD_RELATION VALUES (10, 2)",
           "INSERT INTO CD_RELATION VALUES (10, 3)",
       }) {
    ASSERT_TRUE(db.ExecuteSQL(sql)) << sql;
  }
  ASSERT_TRUE(db.ExecuteSQL("INSERT INTO CB_Folder VALUES (1, ?)", {std::string("\\\\")}));
  ASSERT_TRUE(db.ExecuteSQL("INSERT INTO CB_GroupAuthority VALUES ('W', 1, 1)"));
  ASSERT_TRUE(db.ExecuteSQL("INSERT INTO CB_GroupAuthority VALUES ('D', 1, 3)"));
  WriteVersion(2);

  GroupMapManager* first = GroupMapManager::GetInstance();  // starts the load
  GroupMapManager* again = GroupMapManager::GetInstance();  // waits for it
  ASSERT_EQ(first, again);
  ASSERT_TRUE(again->WaitReady(std::chrono::milliseconds(60000)));
  EXPECT_EQ(2u, again->Groups()->size());
  EXPECT_EQ(2u, again->LoadedGroupVersion());
  EXPECT_FALSE(again->CheckGroupVersion());

  std::vector<AuthorityEntry> list;
  EXPECT_EQ(1, db.GetGroupAccessAuthList(10, {}, &list));  // group 3 is not loaded yet
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(AUTHORITY_WRITE, list[0].nAuthority);

  ASSERT_TRUE(db.ExecuteSQL("INSERT INTO CD_Group VALUES (3, 1, 'new', 1, 1, 0)"));
  WriteVersion(3);
  EXPECT_TRUE(again->CheckGroupVersion());
  ASSERT_TRUE(again->WaitReady(std::chrono::milliseconds(60000)));
  EXPECT_EQ(3u, again->LoadedGroupVersion());
  EXPECT_EQ(1, db.GetGroupAccessAuthList(10, {}, &list));
  EXPECT_EQ(2u, list.size());
}

// A program that ends while the first load still runs (a failed start, a
// test) ends cleanly: the load is over before the process-wide objects it
// uses go. The sanitizer build sees the difference.
TEST(GroupMapInstanceDeathTest, ExitDuringTheFirstLoadIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int run = 0; run < 5; ++run) {
    EXPECT_EXIT(
        {
          GroupMapManager::GetInstance();  // starts the load and returns at once
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "run " << run;
  }
}

}  // namespace
}  // namespace strova
