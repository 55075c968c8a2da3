// A session on the real strova2d with its embedded database: login, then the
// dispatcher's argument trimming seen through CWD.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/command_client.h"
#include "db/db_logic.h"
#include "schema/schema.h"
#include "tests/e2e/test_server.h"
#include "wire/cipher_process.h"

namespace strova::e2e {
namespace {

// The parameter is the plain mode flag. It sets the server's option and the client's channel mode
// together, since both ends must speak the same way.
class LoginTest : public ::testing::TestWithParam<bool> {
 protected:
  static TestServerOptions Options(bool plain) {
    TestServerOptions options;
    options.plain_mode = plain;
    return options;
  }

  void SetUp() override {
    m_server = std::make_unique<TestServer>(Options(GetParam()));
    TestInstance& instance = m_server->instance();
    // The schema, the member and the home folder are all in place before Start(), so the server
    // finds them when it comes up. The TestServer object exists earlier because its instance
    // supplies the paths.
    CDBLogic db;
    db.SetDBType(DBTYPE_SQLITE);
    db.SetConnectionString("Driver=SQLite3;Database=" + instance.Path("BrelDB.db") +
                           ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;");
    ASSERT_TRUE(CreateSchema(&db));
    ASSERT_TRUE(db.ExecuteSQL(
        "INSERT INTO CD_MEMBER (MEMBERID, PASSWD, MEMBERNAME) VALUES (?, ?, ?)",
        {"ann", "secret pw", "Ann"}));
    std::filesystem::create_directories(instance.Path("files/My Dir"));
    instance.SetString(kServiceKey, "Home Directory", instance.Path("files"));
    ASSERT_TRUE(m_server->Start()) << m_server->error();
    // The key goes into this process's cipher singleton, which the client side shares, so it is
    // set before the client connects.
    ASSERT_TRUE(CCipherProcess::GetInstance()->SetKey(
        FormatCipherKeyText(m_server->cipher_key_value())));
    m_client = std::make_unique<CCommandClient>(GetParam() ? ChannelMode::kPlain
                                                           : ChannelMode::kEncoded);
    ASSERT_TRUE(m_client->Connect("127.0.0.1", m_server->port())) << m_client->last_error();
  }

  // Uses EXPECT because a function that returns a value cannot hold an ASSERT; a failed command is
  // reported and the test goes on with whatever text the reply holds.
  std::string Ask(const std::string& line) {
    CommandReply reply;
    EXPECT_TRUE(m_client->Command(line, &reply)) << line << ": " << m_client->last_error();
    return reply.text;
  }

  std::unique_ptr<TestServer> m_server;
  std::unique_ptr<CCommandClient> m_client;
};

INSTANTIATE_TEST_SUITE_P(Modes, LoginTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Plain" : "Encoded"; });

TEST_P(LoginTest, CwdArgumentLosesOuterBlanksAndLineEndOnly) {
  // Before login even a CWD with an argument is turned away, so the trimming can be seen only
  // after PASS.
  EXPECT_EQ(Ask("CWD x"), "530 Not logged in. (3)");
  EXPECT_EQ(Ask("USER ann"), "331 Password required for ann");
  // The password keeps its inner blank.
  EXPECT_EQ(Ask("PASS secret pw"), "230 User successfully logged in. (\"/\" : R)");
  // The outer blanks and the line end go, but both inner blanks stay: "my  dir" is not "My Dir",
  // hence 550.
  EXPECT_EQ(Ask("CWD  my  dir \r\n"), "550 \"my  dir\": Directory not found. (5)");
  // With one inner blank the folder is found whatever the case of verb or name, and the reply
  // shows the path in lower case.
  EXPECT_EQ(Ask("cwd  My Dir \r\n"), "250 \"/my dir\": is current directory.");
  EXPECT_EQ(Ask("PWD"), "257 \"/my dir\" is current directory.");
  EXPECT_EQ(Ask("CDUP"), "250 \"/\": is current directory.");
}

}  // namespace
}  // namespace strova::e2e
