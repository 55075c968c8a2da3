// The real strova2d re-reading its settings while clients stay connected:
// SIGHUP runs the re-read of ServerInfo.ini and the group version check at
// once (the hourly and minute timers' jobs), and a member id holding a line
// break reaches the service log as one escaped line.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/command_client.h"
#include "db/db_logic.h"
#include "schema/schema.h"
#include "tests/e2e/test_server.h"
#include "wire/cipher_process.h"

namespace strova::e2e {
namespace {

// Each test runs against its own service, started by the fixture on a fresh SQLite database with
// one member and one group. The tests change ServerInfo.ini or the database from outside, send
// SIGHUP through the fixture's reload helper, and judge the outcome by command replies and by
// lines counted in the service log. The log accumulates over a test, so waits and checks rest on
// how often a line has appeared, not on its mere presence.
constexpr char kReloadLine[] = "SIGHUP: ServerInfo.ini is read again and the group version checked";
// The number of loaded groups follows this prefix: the prefix alone counts loads, and with a
// number appended it identifies one load's result.
constexpr char kGroupLoadLine[] = "[INFO] (CDBMaster::GetDBGroupData) Group Map Count = ";

class SettingsReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestInstance& instance = m_server.instance();
    m_db.SetDBType(DBTYPE_SQLITE);
    // This is the database file in the instance directory; write-ahead logging lets a test insert
    // rows while the service has the file open.
    m_db.SetConnectionString("Driver=SQLite3;Database=" + instance.Path("BrelDB.db") +
                             ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;");
    ASSERT_TRUE(CreateSchema(&m_db));
    ASSERT_TRUE(m_db.ExecuteSQL("INSERT INTO CD_MEMBER (MEMBERID, PASSWD, MEMBERNAME) VALUES (?, ?, ?)",
                                {"ann", "pw", "Ann"}));
    AddGroup(1, -1);
    std::filesystem::create_directories(instance.Path("files"));
    instance.SetString(kServiceKey, "Home Directory", instance.Path("files"));
    ASSERT_TRUE(m_server.Start()) << m_server.error();
    // Wait for the start's own load before a test adds groups. Otherwise a group 2 inserted early
    // could be part of that first load, and the counts below would not hold.
    ASSERT_TRUE(m_server.WaitForLog(kGroupLoadLine + std::string("1")));
    // The key is set in the test process, whose encoded clients must use the same one as the
    // server.
    ASSERT_TRUE(CCipherProcess::GetInstance()->SetKey(FormatCipherKeyText(m_server.cipher_key_value())));
  }

  void AddGroup(int32_t key, int32_t parent) {
    ASSERT_TRUE(m_db.ExecuteSQL("INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth, "
                                "Position, IsGuestGroup) VALUES (?, ?, ?, 0, ?, 0)",
                                {key, parent, "g" + std::to_string(key), key}));
  }

  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  std::unique_ptr<CCommandClient> Connect() {
    auto client = std::make_unique<CCommandClient>(ChannelMode::kEncoded);
    EXPECT_TRUE(client->Connect("127.0.0.1", m_server.port())) << client->last_error();
    return client;
  }

  static std::string Ask(CCommandClient* client, const std::string& line) {
    CommandReply reply;
    EXPECT_TRUE(client->Command(line, &reply)) << line << ": " << client->last_error();
    return reply.text;
  }

  // Sends SIGHUP and waits until the service has run the jobs for it.
  void Reload() {
    // Counted before the signal, so that a line from an earlier reload cannot satisfy the wait:
    // with one in the log, the wait is for the second.
    const size_t before = m_server.CountInLog(kReloadLine);
    ASSERT_EQ(kill(m_server.process().pid(), SIGHUP), 0);
    ASSERT_TRUE(m_server.WaitForLog(kReloadLine, before + 1));
  }

  TestServer m_server;
  // Declared after m_server and so destroyed before it, while the instance that holds the database
  // file still exists.
  CDBLogic m_db;
};

TEST_F(SettingsReloadTest, SighupKeepsClientsAndSwitchesLoginsOffAndOnAgain) {
  auto ann = Connect();
  ASSERT_EQ(Ask(ann.get(), "USER ann"), "331 Password required for ann");
  ASSERT_EQ(Ask(ann.get(), "PASS pw"), "230 User successfully logged in. (\"/\" : R)");

  ASSERT_TRUE(m_server.instance().SetIni("ServerInfo.ini", "ServerInfo", "UseStrova", "0"));
  ASSERT_NO_FATAL_FAILURE(Reload());
  EXPECT_TRUE(m_server.process().Running());
  // The logged-in client keeps its connection and its session.
  EXPECT_EQ(Ask(ann.get(), "PWD"), "257 \"/\" is current directory.");
  auto late = Connect();
  EXPECT_EQ(Ask(late.get(), "USER ann"), "331 Password required for ann");
  // The switch takes effect at PASS; USER is still answered as usual.
  EXPECT_EQ(Ask(late.get(), "PASS pw"), "530 Not logged in, Strova2 is not available. (23)");

  ASSERT_TRUE(m_server.instance().SetIni("ServerInfo.ini", "ServerInfo", "UseStrova", "1"));
  ASSERT_NO_FATAL_FAILURE(Reload());
  // PASS alone is enough here: the session kept the member id from USER across the refusal.
  EXPECT_EQ(Ask(late.get(), "PASS pw"), "230 User successfully logged in. (\"/\" : R)");
  EXPECT_EQ(Ask(ann.get(), "PWD"), "257 \"/\" is current directory.");
  EXPECT_TRUE(m_server.Stop());
}

TEST_F(SettingsReloadTest, RaisedGroupVersionReloadsOnceAtTheNextCheck) {
  AddGroup(2, 1);
  // The version the start left is 0: an unchanged file loads nothing.
  ASSERT_NO_FATAL_FAILURE(Reload());
  ASSERT_TRUE(m_server.instance().SetIni("ServerInfo.ini", "GroupInfo", "Version", "5"));
  ASSERT_NO_FATAL_FAILURE(Reload());
  // Groups 1 and 2 make the count 2.
  EXPECT_TRUE(m_server.WaitForLog(kGroupLoadLine + std::string("2")));

  // The version stays 5, so neither of the next two checks may load group 3.
  AddGroup(3, 1);
  ASSERT_NO_FATAL_FAILURE(Reload());
  ASSERT_NO_FATAL_FAILURE(Reload());
  // A load would start at most a second after the previous one.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // The two lines are the start's load (count 1) and the one for version 5 (count 2). A load at
  // the unchanged version, before or after, would make a third.
  EXPECT_EQ(m_server.CountInLog(kGroupLoadLine), 2u) << m_server.Log();
  EXPECT_TRUE(m_server.Stop());
}

TEST_F(SettingsReloadTest, StartInFileModeOpensTheDatedSystemLogFile) {
  const std::filesystem::path dir = m_server.instance().Path("LogFiles/Brel_Strova2D");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("s[0-9]{10}_[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\\.txt")))
      << name;
  // The file holds just the UTF-16LE byte-order mark, as no client has connected yet.
  EXPECT_EQ(ReadWholeFile(files[0].string()), "\xFF\xFE");
}

TEST_F(SettingsReloadTest, MemberIdWithALineBreakIsOneEscapedLogLine) {
  auto client = Connect();
  // The dispatcher drops the CRs of an argument; its LF stays in the member id.
  const std::string fake = "[12:00:00:0] (99) [INFO] (CCommandServer::processPassWordCheck) "
                           "ClientID = admin Login.";
  Ask(client.get(), "USER evil\r\n" + fake);
  EXPECT_EQ(Ask(client.get(), "PASS wrong"), "530 Not logged in, user not found! (24)");
  // The doubled backslash stands for a literal backslash and the letter n in the log, where the
  // member id had a real line feed.
  const std::string expected = "[WARNING] (CCommandServer::processPassWordCheck) Login refused: "
                               "ClientID = evil\\n" + fake + ", address = 127.0.0.1, refused = 1";
  ASSERT_TRUE(m_server.WaitForLog(expected)) << m_server.Log();
  const std::string log = m_server.Log();
  EXPECT_EQ(CountOccurrences(log, fake), 1u);
  // Neither a line feed nor a carriage return may stand directly before the forged text, or it
  // would read as a log line of its own.
  EXPECT_EQ(log.find("\n" + fake), std::string::npos);
  EXPECT_EQ(log.find("\r" + fake), std::string::npos);
  EXPECT_TRUE(m_server.Stop());
}

}  // namespace
}  // namespace strova::e2e
