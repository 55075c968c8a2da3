// The real strova2d on an instance's embedded database: the group map is
// loaded at start and again on RELOAD_GROUP_MAP, and the welcome follows the
// suite's CryptType.
#include <gtest/gtest.h>

#include "db/db_logic.h"
#include "schema/schema.h"
#include "tests/e2e/test_server.h"
#include "tests/ftp/test_peer.h"

namespace strova {
namespace {

class GroupMapServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_db.SetConnectionString("Driver=SQLite3;Database=" + m_server.instance().Path("BrelDB.db") +
                             ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;");
    m_db.SetDBType(DBTYPE_SQLITE);
    ASSERT_TRUE(CreateSchema(&m_db));
  }
  void AddGroup(int32_t key, int32_t parent, int32_t guest) {
    ASSERT_TRUE(m_db.ExecuteSQL("INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth, "
                                "Position, IsGuestGroup) VALUES (?, ?, ?, 0, ?, ?)",
                                {key, parent, "g" + std::to_string(key), key, guest}));
  }

  static e2e::TestServerOptions PlainMode() {
    e2e::TestServerOptions options;
    options.plain_mode = true;
    return options;
  }

  e2e::TestServer m_server{PlainMode()};
  CDBLogic m_db;
};

TEST_F(GroupMapServerTest, LoadsAtStartAndOnReloadCommand) {
  AddGroup(1, -1, 0);
  AddGroup(2, 1, 0);
  AddGroup(3, 1, 1);  // a guest group is not loaded
  ASSERT_TRUE(m_db.ExecuteSQL("INSERT INTO CD_Server (CryptType) VALUES (1)"));
  ASSERT_TRUE(m_server.Start()) << m_server.error();
  EXPECT_TRUE(m_server.WaitForLog("[INFO] (CDBMaster::GetDBGroupData) Group Map Count = 2"));

  TestPeer peer(m_server.port());
  std::string reply;
  ASSERT_TRUE(peer.ReadPlainReply(&reply));
  EXPECT_EQ(std::string("220 Welcome to Brelvox's Strova2 Service. (EN)\r\n") + '\0', reply);

  AddGroup(4, 2, 0);
  // No reply, logged in or not; a flood costs at most one load at a time.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(peer.SendFrame("RELOAD_GROUP_MAP"));
  ASSERT_TRUE(peer.SendFrame("SYST"));
  ASSERT_TRUE(peer.ReadPlainReply(&reply));
  EXPECT_EQ(std::string("215 Windows emulated by  Brelvox's Strova2 Easy FTP Server.\r\n") + '\0', reply);
  EXPECT_TRUE(m_server.WaitForLog("[INFO] (CDBMaster::GetDBGroupData) Group Map Count = 3"));
  EXPECT_TRUE(m_server.Stop());
}

}  // namespace
}  // namespace strova
