// The data paths of the real strova2d as a client meets them: PASV and PORT
// on the command channel, and the data servers' answer to the session id.
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "client/command_client.h"
#include "client/frame_socket.h"
#include "db/db_logic.h"
#include "net/ip_info.h"
#include "schema/schema.h"
#include "tests/e2e/free_port.h"
#include "tests/e2e/test_server.h"
#include "transfer/crypto/cipher_process.h"

namespace strova::e2e {
namespace {

struct PasvReply {
  std::string address;  // dotted
  uint16_t port = 0;
  unsigned p1 = 0;
  unsigned p2 = 0;
  std::string session_id;
};

bool ParsePasv(const std::string& text, PasvReply* out) {
  std::smatch m;
  static const std::regex form(
      R"(227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)(?: \(([^)]*)\))?)");
  if (!std::regex_match(text, m, form)) return false;
  out->address = m[1].str() + "." + m[2].str() + "." + m[3].str() + "." + m[4].str();
  out->p1 = static_cast<unsigned>(std::stoul(m[5]));
  out->p2 = static_cast<unsigned>(std::stoul(m[6]));
  out->port = static_cast<uint16_t>(out->p1 * 256 + out->p2);
  out->session_id = m[7];
  return true;
}

class DataPathTest : public ::testing::TestWithParam<bool> {
 protected:
  bool plain() const { return GetParam(); }

  void StartServer(TestServerOptions options, const std::string& custom_address = "") {
    options.plain_mode = plain();
    m_server = std::make_unique<TestServer>(options);
    TestInstance& instance = m_server->instance();
    CDBLogic db;
    db.SetDBType(DBTYPE_SQLITE);
    db.SetConnectionString("Driver=SQLite3;Database=" + instance.Path("BrelDB.db") +
                           ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;");
    ASSERT_TRUE(CreateSchema(&db));
    ASSERT_TRUE(db.ExecuteSQL("INSERT INTO CD_MEMBER (MEMBERID, PASSWD, MEMBERNAME) VALUES (?, ?, ?)",
                              {"ann", "pw", "Ann"}));
    std::filesystem::create_directories(instance.Path("files"));
    instance.SetString(kServiceKey, "Home Directory", instance.Path("files"));
    if (!custom_address.empty()) instance.SetString(kServiceKey, "Custom PASV address", custom_address);
    ASSERT_TRUE(m_server->Start()) << m_server->error();
    ASSERT_TRUE(CCipherProcess::GetInstance()->SetKey(FormatCipherKeyText(m_server->cipher_key_value())));
  }

  std::unique_ptr<CCommandClient> Connect(bool login = true) {
    auto client = std::make_unique<CCommandClient>(plain() ? ChannelMode::kPlain : ChannelMode::kEncoded);
    EXPECT_TRUE(client->Connect("127.0.0.1", m_server->port())) << client->last_error();
    if (login) {
      EXPECT_EQ(Ask(client.get(), "USER ann"), "331 Password required for ann");
      EXPECT_EQ(Ask(client.get(), "PASS pw"), "230 User successfully logged in. (\"/\" : R)");
    }
    return client;
  }

  static std::string Ask(CCommandClient* client, const std::string& line) {
    CommandReply reply;
    EXPECT_TRUE(client->Command(line, &reply)) << line << ": " << client->last_error();
    return reply.text;
  }

  PasvReply Pasv(CCommandClient* client) {
    PasvReply pasv;
    std::string text = Ask(client, "PASV");
    EXPECT_TRUE(ParsePasv(text, &pasv)) << text;
    return pasv;
  }

  // A data session to port that names `id`: the server's answer, decoded.
  std::string NameSessionId(uint16_t port, const std::string& id, CFrameSocket* data) {
    EXPECT_TRUE(data->Connect("127.0.0.1", port, 10000)) << data->last_error();
    EXPECT_TRUE(data->SendFrame(CCipherProcess::GetInstance()->EncodeText(id)));
    std::string payload;
    if (!data->ReadFrame(&payload)) return std::string();
    std::string text(payload.c_str());
    return plain() ? text.substr(0, text.find("\r\n")) : CCipherProcess::GetInstance()->DecodeText(text);
  }

  std::unique_ptr<TestServer> m_server;
};

INSTANTIATE_TEST_SUITE_P(Modes, DataPathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Plain" : "Encoded"; });

TEST_P(DataPathTest, PortAcceptsSixFieldsAndNeverConnects) {
  TestServerOptions options;
  options.data_server_type = 0;
  StartServer(options);
  auto anonymous = Connect(false);
  EXPECT_EQ(Ask(anonymous.get(), "PORT 10,0,0,1,4,1"), "530 Not logged in. (3)");
  EXPECT_EQ(Ask(anonymous.get(), "PASV"), "530 Not logged in. (3)");
  auto client = Connect();
  const struct {
    const char* argument;
    const char* reply;
  } cases[] = {
      {"10,0,0,1,4,1", "200 Port command successful."},
      {"1,2,3,4,5,6", "200 Port command successful."},
      {"10,0,0,1,4", "501 Syntax error. (16)"},
      {"10,0,0,1,4,1,", "501 Syntax error. (16)"},
      {"", "501 Syntax error. (16)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(client.get(), std::string("PORT ") + c.argument), c.reply) << c.argument;
  }
}

TEST_P(DataPathTest, DataServerPasvNamesTheHighestFreePortAndAnId) {
  TestServerOptions options;
  options.data_server_type = 0;
  StartServer(options);
  auto first = Connect();
  auto second = Connect();
  PasvReply a = Pasv(first.get());
  PasvReply b = Pasv(second.get());
  EXPECT_EQ(a.port, m_server->pasv_max_port());
  EXPECT_EQ(b.port, a.port);
  EXPECT_EQ(a.p1, a.port >> 8u);
  EXPECT_EQ(a.p2, a.port & 0xFFu);
  EXPECT_EQ(a.address, GetLocalIPAddress());
  EXPECT_TRUE(std::regex_match(a.session_id, std::regex("[0-9A-F]{11,32}"))) << a.session_id;
  EXPECT_NE(a.session_id, b.session_id);

  // The right id is accepted; the log shows it masked only.
  CFrameSocket data;
  EXPECT_EQ(NameSessionId(a.port, a.session_id, &data), "SUCCESS");
  EXPECT_TRUE(m_server->WaitForLog("PostRecvSchedule #5 : SUCCESS - (" + a.session_id.substr(0, 4) + "****)"));
  EXPECT_EQ(m_server->CountInLog(a.session_id), 0u);

  // A wrong one gets FAIL, the "#4" line, and the end of the connection.
  CFrameSocket wrong;
  EXPECT_EQ(NameSessionId(a.port, "ABCDEF0123456", &wrong), "FAIL");
  EXPECT_TRUE(m_server->WaitForLog("PostRecvSchedule #4 : FALSE - Not Found Session ID (ABCD****)"));
  EXPECT_TRUE(wrong.WaitPeerClosed(10000));
}

TEST_P(DataPathTest, ACustomPasvAddressIsAnnounced) {
  TestServerOptions options;
  options.data_server_type = 0;
  StartServer(options, "192.0.2.7");
  auto client = Connect();
  PasvReply pasv = Pasv(client.get());
  EXPECT_EQ(pasv.address, "192.0.2.7");
}

// The first port of the default range: 55100 = 215 * 256 + 60.
TEST_P(DataPathTest, PasvSplitsThePortIntoItsTwoBytes) {
  if (!PortIsFree(55100)) GTEST_SKIP() << "port 55100 is in use here";
  TestServerOptions options;
  options.data_server_type = 0;
  options.pasv_min_port = 55100;
  options.pasv_port_count = 1;
  StartServer(options);
  auto client = Connect();
  PasvReply pasv = Pasv(client.get());
  EXPECT_EQ(pasv.p1, 215u);
  EXPECT_EQ(pasv.p2, 60u);
}

}  // namespace
}  // namespace strova::e2e
