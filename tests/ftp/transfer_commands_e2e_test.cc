// The listing and transfer commands against the real strova2d, over the
// command channel alone, in encoded and in plain mode: the replies that need
// no data connection, the silence of LIST, LTPN, RETR, STOR and APPE while no
// data channel is prepared, and the files such commands leave as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

#include "client/command_client.h"
#include "db/db_dialect.h"
#include "db/db_logic.h"
#include "schema/schema.h"
#include "tests/db/db_test_util.h"
#include "tests/e2e/reply_text.h"
#include "tests/e2e/test_server.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {

using e2e::TestServer;
using e2e::TestServerOptions;

// Compared whole, so the double space after "by" matters. ExpectReplies also uses this reply as
// the marker that shows whether the command before it was answered.
constexpr char kSystReply[] = "215 Windows emulated by  Brelvox's Strova2 Easy FTP Server.";
// The letter in parentheses is the member's right on the root folder: W from alice's row for
// folder 1, R for reader, who has no row.
constexpr char kAliceLogin[] = "230 User successfully logged in. (\"/\" : W)";
constexpr char kReaderLogin[] = "230 User successfully logged in. (\"/\" : R)";

// alice: W on the root, X on /Secret. reader: no rows, so R everywhere.
class TransferCommandsTest : public ::testing::TestWithParam<bool> {
 protected:
  // The home tree and the database are complete before Start, so the server never runs against a
  // half-built instance. An ASSERT that fails here makes gtest skip the test body.
  void SetUp() override {
    TestServerOptions options;
    options.plain_mode = GetParam();
    // A virtual call that reaches a derived suite's override, because gtest runs SetUp only after
    // the whole fixture has been constructed.
    options.data_server_type = DataServerType();
    m_pServer = std::make_unique<TestServer>(options);
    e2e::TestInstance& instance = m_pServer->instance();
    // The trailing slash is needed: the file helpers and the tests append relative names directly,
    // as in m_strHome + "Team/Docs".
    m_strHome = instance.dir() + "/Home/";
    instance.SetString(e2e::kServiceKey, "Home Directory", m_strHome);
    std::filesystem::create_directories(m_strHome + "Team/Docs");
    std::filesystem::create_directories(m_strHome + "Secret");
    WriteHomeFile("report.txt", "report contents");
    WriteHomeFile("Secret/plan.txt", "plan");
    ASSERT_TRUE(BuildDatabase(instance.Path("BrelDB.db")));
    ASSERT_TRUE(m_pServer->Start()) << m_pServer->error();
    // The client side runs in this process and uses the process-wide cipher object, so that object
    // is given the key value the test server reports. It is set in plain mode too.
    ASSERT_TRUE(
        CCipherProcess::GetInstance()->SetKey(FormatCipherKeyText(m_pServer->cipher_key_value())));
  }

  // Classic data connections unless a suite asks for the data servers.
  virtual int DataServerType() const { return 1; }

  // Returns a bool instead of using ASSERT, which works only in functions returning void; the
  // caller asserts the result. An authority row is folder, member, letter: (2, 1, 'X') puts X on
  // \Secret for alice. Member 2, reader, gets no row on purpose. Four backslashes in a C++ literal
  // are two in the SQL text.
  static bool BuildDatabase(const std::string& file) {
    CDBLogic db;
    db.SetConnectionString(SqliteConnectionString(file));
    db.SetDBType(DBTYPE_SQLITE);
    if (!CreateSchema(&db)) return false;
    for (const char* sql : {
             "INSERT INTO CD_MEMBER (K_MEMBERID, MEMBERID, PASSWD) VALUES (1, 'alice', 'alice-pw')",
             "INSERT INTO CD_MEMBER (K_MEMBERID, MEMBERID, PASSWD) VALUES (2, 'reader', "
             "'reader-pw')",
             "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (1, '\\\\')",
             "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (2, '\\\\Secret')",
             "INSERT INTO CB_UserAuthority VALUES (1, 1, 'W')",
             "INSERT INTO CB_UserAuthority VALUES (2, 1, 'X')",
         }) {
      if (!db.ExecuteSQL(sql)) {
        ADD_FAILURE() << sql;
        return false;
      }
    }
    return true;
  }

  // The stream is a temporary, so it is flushed and closed when the statement ends, and a server
  // started later sees the whole content. It creates no folders: the parent must exist already,
  // which is why SetUp makes the directories first.
  void WriteHomeFile(const std::string& rel, const std::string& data) {
    std::ofstream(m_strHome + rel, std::ios::binary) << data;
  }
  // A missing file reads as an empty string. Comparing with non-empty text therefore also shows
  // that the file exists, while the absence of a file has to be checked with exists().
  std::string ReadHomeFile(const std::string& rel) {
    std::ifstream in(m_strHome + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Each call opens a separate session, in the mode the server was started with, since both take
  // it from GetParam(). A failed connect is only recorded and the client is still returned;
  // callers that log in then stop at their ASSERT on the login reply.
  std::unique_ptr<CCommandClient> Connect() {
    auto client =
        std::make_unique<CCommandClient>(GetParam() ? ChannelMode::kPlain : ChannelMode::kEncoded);
    EXPECT_TRUE(client->Connect("127.0.0.1", m_pServer->port())) << client->last_error();
    return client;
  }

  static std::string Ask(CCommandClient* client, const std::string& line) {
    return e2e::ReplyText(client, line);
  }

  // Relies on the passwords in BuildDatabase being the id plus "-pw": "alice" sends PASS alice-pw.
  // The reply to USER is dropped, so a refusal there shows up only through the reply to PASS.
  static std::string Login(CCommandClient* client, const char* id) {
    Ask(client, std::string("USER ") + id);
    return Ask(client, std::string("PASS ") + id + "-pw");
  }

  struct Exchange {
    const char* line;
    const char* reply;  // nullptr: the command is answered with nothing
  };
  // Sends each line in turn and expects its reply. A command that must stay
  // unanswered is followed by SYST, whose reply must then be the next one.
  static void ExpectReplies(CCommandClient* client, std::initializer_list<Exchange> exchanges) {
    // Replies are matched to commands by order alone. One unexpected reply is read as the answer
    // to the next line and shifts those that follow, so the first failure reported is the one to
    // look at.
    for (const Exchange& e : exchanges) {
      if (e.reply != nullptr) {
        EXPECT_EQ(Ask(client, e.line), e.reply) << e.line;
        continue;
      }
      // Send does not wait for a reply, so a silent command costs no time-out. A failing ASSERT
      // leaves only this helper; the calling test goes on.
      ASSERT_TRUE(client->Send(e.line)) << e.line;
      EXPECT_EQ(Ask(client, "SYST"), kSystReply) << e.line << " was answered";
    }
  }

  std::string m_strHome;
  // Clients are locals of the test bodies, so their connections are closed before the fixture
  // destroys the server.
  std::unique_ptr<TestServer> m_pServer;
};

// report.txt exists, so none of these refusals can come from a missing file. The login check also
// comes before the data channel check: after a login, a bare LIST without a channel gets no reply
// at all.
TEST_P(TransferCommandsTest, EveryCommandNeedsALogin) {
  auto c = Connect();
  ExpectReplies(c.get(), {
                             {"LIST", "530 Not logged in. (3)"},
                             {"LTPN /", "530 Not logged in. (3)"},
                             {"RETR report.txt", "530 Not logged in. (3)"},
                             {"STOR report.txt", "530 Not logged in. (3)"},
                             {"APPE report.txt", "530 Not logged in. (3)"},
                             {"REST 100", "530 Not logged in. (3)"},
                         });
  EXPECT_EQ(ReadHomeFile("report.txt"), "report contents");
}

// The missing channel is noticed before the argument is judged: /Missing and /Secret are met with
// silence here, but get a 550 in PreparedChannelTest. CWD reports the folder in lower case,
// whatever case was typed.
TEST_P(TransferCommandsTest, ListingsWithoutADataChannelAreNotAnswered) {
  auto c = Connect();
  ASSERT_EQ(Login(c.get(), "alice"), kAliceLogin);
  ExpectReplies(c.get(), {
                             {"LIST", nullptr},
                             {"LIST /Secret", nullptr},
                             {"LTPN /", nullptr},
                             {"LTPN /Missing", nullptr},
                             {"LTPN /Secret", nullptr},
                             {"CWD Team", "250 \"/team\": is current directory."},
                             {"LTPN /", nullptr},
                             {"LTPN Docs", nullptr},
                             // LTPN never changes the current directory.
                             {"PWD", "257 \"/team\" is current directory."},
                             {"NLST", "502 Command not implemented. (1)"},
                         });
}

// Existence is checked before permission: Secret/plan.txt gives (4), Secret/missing.txt gives (8).
// A folder counts as a file not found, and names match without regard to case. REST takes digits
// only: no argument means 0, leading zeros drop out (0000123 becomes 123), and a number too large
// for a signed 64-bit value is held at its maximum, 9223372036854775807.
TEST_P(TransferCommandsTest, DownloadRefusalsAndTheRestartOffset) {
  auto c = Connect();
  ASSERT_EQ(Login(c.get(), "alice"), kAliceLogin);
  ExpectReplies(
      c.get(),
      {
          {"RETR missing.txt", "550 File not found. (8)"},
          {"RETR /Team", "550 File not found. (8)"},
          {"RETR Team/Docs", "550 File not found. (8)"},
          {"RETR", "550 File not found. (8)"},
          {"RETR /Nowhere/report.txt", "550 File not found. (8)"},
          {"RETR /Secret/plan.txt", "550 Permission denied. (4)"},
          {"RETR Secret/missing.txt", "550 File not found. (8)"},
          // A readable file: prepared, but without a data channel nothing is sent.
          {"RETR /REPORT.txt", nullptr},
          {"REST 100", "350 Rest supported. Restarting at 100"},
          {"REST", "350 Rest supported. Restarting at 0"},
          {"REST 0000123", "350 Rest supported. Restarting at 123"},
          {"REST 12a", "501 Bad parameter. Numeric value required. (10)"},
          {"REST -1", "501 Bad parameter. Numeric value required. (10)"},
          {"REST +1", "501 Bad parameter. Numeric value required. (10)"},
          {"REST 1 2", "501 Bad parameter. Numeric value required. (10)"},
          {"REST 9223372036854775807", "350 Rest supported. Restarting at 9223372036854775807"},
          {"REST 99999999999999999999999", "350 Rest supported. Restarting at 9223372036854775807"},
      });
  EXPECT_EQ(ReadHomeFile("report.txt"), "report contents");
}

// A new name in an existing folder is judged by the right on that folder, so /Secret/new.txt gives
// (4), while a missing parent folder gives (8). A target that is itself a folder passes both
// checks and fails only when it is to be opened, hence the 450.
TEST_P(TransferCommandsTest, UploadRefusals) {
  auto c = Connect();
  ASSERT_EQ(Login(c.get(), "alice"), kAliceLogin);
  ExpectReplies(c.get(), {
                             {"STOR", "550 File not found. (8)"},
                             {"STOR /Nowhere/new.txt", "550 File not found. (8)"},
                             {"STOR /Secret/new.txt", "550 Permission denied. (4)"},
                             {"STOR /Team", "450 Can't access file. (7)"},
                             {"STOR team/DOCS", "450 Can't access file. (7)"},
                             {"APPE", "550 File not found. (8)"},
                             {"APPE /Nowhere/new.txt", "550 File not found. (8)"},
                             {"APPE /Secret/plan.txt", "550 Permission denied. (4)"},
                         });
  EXPECT_EQ(ReadHomeFile("Secret/plan.txt"), "plan");
  EXPECT_FALSE(std::filesystem::exists(m_strHome + "Secret/new.txt"));

  // A second session beside alice's, which is still open. R on the root refuses uploads to an
  // existing file and to a new name alike.
  auto reader = Connect();
  ASSERT_EQ(Login(reader.get(), "reader"), kReaderLogin);
  ExpectReplies(reader.get(), {
                                  {"STOR report.txt", "550 Permission denied. (4)"},
                                  {"STOR new.txt", "550 Permission denied. (4)"},
                                  {"APPE report.txt", "550 Permission denied. (4)"},
                              });
  EXPECT_EQ(ReadHomeFile("report.txt"), "report contents");
  EXPECT_FALSE(std::filesystem::exists(m_strHome + "new.txt"));
}

TEST_P(TransferCommandsTest, UploadsWithoutADataChannelLeaveTheFilesAlone) {
  auto c = Connect();
  ASSERT_EQ(Login(c.get(), "alice"), kAliceLogin);
  ExpectReplies(c.get(), {
                             {"STOR report.txt", nullptr},
                             {"APPE report.txt", nullptr},
                             {"APPE appended.txt", nullptr},
                             // A second preparation replaces the first; still nothing is cut.
                             {"STOR /Report.TXT", nullptr},
                             {"RETR report.txt", nullptr},
                         });
  EXPECT_EQ(ReadHomeFile("report.txt"), "report contents");
  // APPE without a data channel creates nothing.
  EXPECT_FALSE(std::filesystem::exists(m_strHome + "appended.txt"));
  // Nor does the end of the session cut the prepared file.
  ASSERT_TRUE(c->Send("STOR report.txt"));
  // Destroying the client ends the session while its STOR is still prepared. The file is read
  // again only after another session has logged in.
  c.reset();
  auto next = Connect();
  ASSERT_EQ(Login(next.get(), "alice"), kAliceLogin);
  EXPECT_EQ(ReadHomeFile("report.txt"), "report contents");
}

// QUIT is refused like the others and does not end the session: the closing PWD still gets its
// answer, login and current directory intact.
TEST_P(TransferCommandsTest, CommandsWithoutAHandlerAreNotImplemented) {
  auto c = Connect();
  ASSERT_EQ(Login(c.get(), "alice"), kAliceLogin);
  ExpectReplies(c.get(), {
                             {"SIZE report.txt", "502 Command not implemented. (1)"},
                             {"MDTM report.txt", "502 Command not implemented. (1)"},
                             {"ABOR", "502 Command not implemented. (1)"},
                             {"NLST", "502 Command not implemented. (1)"},
                             {"NOOP", "502 Command not implemented. (1)"},
                             {"NOP", "502 Command not implemented. (1)"},
                             {"XCUP", "502 Command not implemented. (1)"},
                             {"QUIT", "502 Command not implemented. (1)"},
                             {"PWD", "257 \"/\" is current directory."},
                         });
}

// With a data channel prepared by PASV (the data servers' path), the
// refusals that need no data connection.
class PreparedChannelTest : public TransferCommandsTest {
 protected:
  int DataServerType() const override { return 0; }
  // Checks the reply code alone, not the text. The client never connects to the prepared channel,
  // so only commands refused before any data flows can be tested with it.
  static void Pasv(CCommandClient* client) { EXPECT_EQ(ReplyCode(Ask(client, "PASV")), 227); }
};

// One PASV serves all four refusals: had one of them ended the channel, the next LTPN would have
// gone unanswered. The replies quote the argument as typed, although Team/../Secret is resolved to
// Secret before its right is checked.
TEST_P(PreparedChannelTest, ListingRefusalsNameTheArgument) {
  auto c = Connect();
  ASSERT_EQ(Login(c.get(), "alice"), kAliceLogin);
  Pasv(c.get());
  ExpectReplies(c.get(),
                {
                    {"LTPN /Missing", "550 \"/Missing\": Directory not found. (5)"},
                    {"LTPN Secret", "550 \"Secret\": Permission denied. (4)"},
                    {"LTPN report.txt", "550 \"report.txt\": Directory not found. (5)"},
                    {"LTPN Team/../Secret", "550 \"Team/../Secret\": Permission denied. (4)"},
                    {"PWD", "257 \"/\" is current directory."},
                });
}

// LTPN /Missing is the probe: with a channel it is answered with a 550, without one it gets
// nothing.
TEST_P(PreparedChannelTest, AFailedPreparationEndsTheDataChannel) {
  auto c = Connect();
  ASSERT_EQ(Login(c.get(), "alice"), kAliceLogin);
  Pasv(c.get());
  ExpectReplies(c.get(), {
                             // Refusals before the preparation leave the channel.
                             {"RETR /Secret/plan.txt", "550 Permission denied. (4)"},
                             {"RETR missing.txt", "550 File not found. (8)"},
                             {"STOR /Secret/new.txt", "550 Permission denied. (4)"},
                             {"STOR /Team", "450 Can't access file. (7)"},
                             // The channel has gone with the failed STOR.
                             {"LTPN /Missing", nullptr},
                         });
  // The failed STOR used up the first channel. Without a new one, the silence after APPE would
  // show nothing about APPE.
  Pasv(c.get());
  ExpectReplies(c.get(), {
                             {"APPE /Team/Docs", "450 Can't access file. (7)"},
                             {"LTPN /Missing", nullptr},
                         });
  EXPECT_TRUE(std::filesystem::is_directory(m_strHome + "Team/Docs"));
}

// gtest ties TEST_P cases to the fixture they name, so the derived suite needs its own
// instantiation and does not rerun the base suite's tests. The parameter is plain_mode, and the
// lambda turns it into the test name's suffix, which must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Modes, PreparedChannelTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Plain" : "Encoded";
                         });

INSTANTIATE_TEST_SUITE_P(Modes, TransferCommandsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Plain" : "Encoded";
                         });

}  // namespace
}  // namespace strova
