// The welcome of the command server follows the suite's CryptType as last
// read from the instance's embedded database (at start and on the group
// version timer); a read that fails keeps the last good value, and a
// greeting never waits for the database.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "db/db_master.h"
#include "ftp/command_server.h"
#include "ftp/server_settings.h"
#include "platform/instance.h"
#include "tests/db/db_test_util.h"
#include "tests/ftp/test_peer.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {

// An instance directory of the test's own, so the default database is a
// fresh file there. Chosen before any thread starts.
class InstanceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    InitInstanceDirectory(m_dir.path());
    // The session records' default home directory is made below $HOME.
    setenv("HOME", m_dir.path().c_str(), 1);
  }

 private:
  TempDir m_dir;
};
::testing::Environment* const kInstance = ::testing::AddGlobalTestEnvironment(new InstanceEnvironment);

std::string Welcome(CCommandServer* server) {
  TestPeer peer(server->port());
  std::string reply;
  EXPECT_TRUE(peer.ReadPlainReply(&reply));
  return reply;
}

TEST(WelcomeTest, CryptTypeOneChoosesTheEnglishWelcome) {
  ServerSettings settings;
  settings.qc_test_strova2_flag = 1;
  settings.qc_test_strova2_client_type = 1;
  ASSERT_TRUE(CCipherProcess::GetInstance()->SetKey("      1234567890"));
  CCommandServer server(&settings);
  ASSERT_TRUE(server.StartServer(0, 4, 1));
  const std::string plain = std::string("220 Welcome to Brelvox's Strova2 Service.\r\n") + '\0';
  const std::string english = std::string("220 Welcome to Brelvox's Strova2 Service. (EN)\r\n") + '\0';

  ReadCryptTypeSetting(&settings);
  EXPECT_EQ(plain, Welcome(&server));  // no CD_Server table: the query fails
  CDBMaster db;
  ASSERT_TRUE(db.ExecuteSQL("CREATE TABLE CD_Server (CryptType INTEGER)"));
  ASSERT_TRUE(db.ExecuteSQL("INSERT INTO CD_Server (CryptType) VALUES (1)"));
  EXPECT_EQ(plain, Welcome(&server));  // not read yet
  ReadCryptTypeSetting(&settings);
  EXPECT_EQ(english, Welcome(&server));
  // A read that fails keeps the value; the greeting runs no query.
  ASSERT_TRUE(db.ExecuteSQL("DROP TABLE CD_Server"));
  ReadCryptTypeSetting(&settings);
  EXPECT_EQ(english, Welcome(&server));
  ASSERT_TRUE(db.ExecuteSQL("CREATE TABLE CD_Server (CryptType INTEGER)"));
  ASSERT_TRUE(db.ExecuteSQL("INSERT INTO CD_Server (CryptType) VALUES (2)"));
  ReadCryptTypeSetting(&settings);
  EXPECT_EQ(plain, Welcome(&server));
  server.CloseServer();
}

}  // namespace
}  // namespace strova
