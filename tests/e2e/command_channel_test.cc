// The command channel of the real strova2d, end to end over loopback:
// framing, the slot table, reply order, dispatch rules and the welcome, in
// encoded and in plain mode.
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/command_client.h"
#include "platform/text.h"
#include "tests/e2e/test_server.h"
#include "wire/cipher_process.h"

namespace strova::e2e {
namespace {

constexpr char kNotImplemented[] = "502 Command not implemented. (1)";
constexpr char kWelcome[] = "220 Welcome to Brelvox's Strova2 Service.";
constexpr char kSystReply[] = "215 Windows emulated by  Brelvox's Strova2 Easy FTP Server.";
constexpr char kCloseClientLine[] = "(CSlimIOCommandSocket::CloseClient) ClientID = ";

// Settings of a server with two client slots, which connections before
// login may all take: the table itself refuses the next one.
TestServerOptions TwoSlots() {
  TestServerOptions options;
  options.user_count = 1;
  options.max_user_count = 2;
  options.before_login = 3;
  return options;
}

class CommandChannelTest : public ::testing::TestWithParam<bool> {
 protected:
  bool plain() const { return GetParam(); }
  ChannelMode mode() const { return plain() ? ChannelMode::kPlain : ChannelMode::kEncoded; }

  void StartServer(TestServerOptions options = {}) {
    options.plain_mode = plain();
    m_server = std::make_unique<TestServer>(options);
    ASSERT_TRUE(m_server->Start()) << m_server->error();
    ASSERT_TRUE(CCipherProcess::GetInstance()->SetKey(
        FormatCipherKeyText(m_server->cipher_key_value())));
  }

  std::unique_ptr<CCommandClient> Connect() {
    auto client = std::make_unique<CCommandClient>(mode());
    EXPECT_TRUE(client->Connect("127.0.0.1", m_server->port())) << client->last_error();
    return client;
  }

  // Connects where the test has just freed a slot. The engine logs a close
  // just before it frees the slot, so a connection right after the log line
  // may still find the table full and be reset; it then tries again.
  std::unique_ptr<CCommandClient> ConnectToFreedSlot() {
    for (int attempt = 0;; ++attempt) {
      auto client = std::make_unique<CCommandClient>(mode());
      if (client->Connect("127.0.0.1", m_server->port())) return client;
      if (!client->socket().peer_closed() || attempt == 200) {
        ADD_FAILURE() << client->last_error();
        return client;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The reply text of one command on `client`.
  std::string Ask(CCommandClient& client, const std::string& line) {
    CommandReply reply;
    EXPECT_TRUE(client.Command(line, &reply)) << line << ": " << client.last_error();
    return reply.text;
  }

  std::string Payload(CCommandClient& client, const std::string& line) {
    std::string payload;
    EXPECT_TRUE(client.MakePayload(line, &payload));
    return payload;
  }

  std::unique_ptr<TestServer> m_server;
};

INSTANTIATE_TEST_SUITE_P(Modes, CommandChannelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Plain" : "Encoded"; });

TEST_P(CommandChannelTest, WelcomeIsTheFirstReply) {
  StartServer();
  auto client = Connect();
  EXPECT_EQ(client->welcome().text, kWelcome);
  if (plain()) {
    // Text, CR, LF and one zero byte, without a length field.
    EXPECT_EQ(client->welcome().wire, std::string(kWelcome) + "\r\n" + std::string(1, '\0'));
  } else {
    const std::string& wire = client->welcome().wire;
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.back(), '\0');
    EXPECT_EQ(wire.substr(0, wire.size() - 1),
              CCipherProcess::GetInstance()->EncodeText(kWelcome));
  }
}

TEST_P(CommandChannelTest, CommandSentBeforeTheWelcomeIsAnswered) {
  StartServer();
  // The first receive is posted before the welcome is sent, so a client need
  // not wait for the welcome. The welcome is queued only after the accept
  // thread's CryptType lookup, so the command's reply may come first.
  CCommandClient client(mode());
  ASSERT_TRUE(client.socket().Connect("127.0.0.1", m_server->port(), 10000))
      << client.socket().last_error();
  ASSERT_TRUE(client.Send("SYST"));
  CommandReply first, second;
  ASSERT_TRUE(client.ReadReply(&first)) << client.last_error();
  ASSERT_TRUE(client.ReadReply(&second)) << client.last_error();
  std::set<std::string> texts = {first.text, second.text};
  EXPECT_EQ(texts, (std::set<std::string>{kWelcome, kSystReply}));
  EXPECT_EQ(Ask(client, "SYST"), kSystReply);
}

TEST_P(CommandChannelTest, FrameSentInSmallPiecesGivesOneCommand) {
  StartServer();
  auto client = Connect();
  std::string frame = EncodeLengthField(Payload(*client, "SYST").size()) + Payload(*client, "SYST");
  for (char byte : frame) {
    ASSERT_TRUE(client->socket().SendAll(std::string(1, byte)));
  }
  CommandReply reply;
  ASSERT_TRUE(client->ReadReply(&reply)) << client->last_error();
  EXPECT_EQ(reply.text, kSystReply);
  // Exactly one command came of it: the next reply answers the next command.
  EXPECT_EQ(Ask(*client, "NOOP"), kNotImplemented);
}

TEST_P(CommandChannelTest, FramesBackToBackAreAnsweredInOrder) {
  StartServer();
  auto client = Connect();
  const std::vector<std::string> lines = {"USER first", "SYST", "USER third"};
  std::string burst;
  for (const std::string& line : lines) {
    std::string payload = Payload(*client, line);
    burst += EncodeLengthField(payload.size()) + payload;
  }
  ASSERT_TRUE(client->socket().SendAll(burst));
  const std::vector<std::string> expected = {"331 Password required for first", kSystReply,
                                             "331 Password required for third"};
  for (const std::string& text : expected) {
    CommandReply reply;
    ASSERT_TRUE(client->ReadReply(&reply)) << client->last_error();
    EXPECT_EQ(reply.text, text);
  }
}

TEST_P(CommandChannelTest, RepliesTravelInTheModesFraming) {
  StartServer();
  auto client = Connect();
  ASSERT_TRUE(client->Send("SYST"));
  ASSERT_TRUE(client->Send("NOOP"));
  CFrameSocket& socket = client->socket();
  for (const std::string& text : {std::string(kSystReply), std::string(kNotImplemented)}) {
    std::string bytes;
    if (plain()) {
      // The payload alone: text, CR LF and the zero byte.
      std::string expected = text + "\r\n" + std::string(1, '\0');
      ASSERT_TRUE(socket.ReadExact(expected.size(), &bytes)) << socket.last_error();
      EXPECT_EQ(bytes, expected);
    } else {
      // The length field (low word, then a high word of 0, each big-endian),
      // then the token and its zero byte.
      std::string payload = CCipherProcess::GetInstance()->EncodeText(text) + '\0';
      ASSERT_TRUE(socket.ReadExact(8 + payload.size(), &bytes)) << socket.last_error();
      EXPECT_EQ(bytes, EncodeLengthField(payload.size()) + payload);
      EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0'));
    }
  }
}

TEST_P(CommandChannelTest, DispatchRules) {
  StartServer();
  auto client = Connect();
  struct Case {
    const char* line;
    std::string reply;
  };
  const Case cases[] = {
      {"syst", kSystReply},
      {"SySt", kSystReply},
      {"user lower", "331 Password required for lower"},
      {" SYST", kNotImplemented},  // splits at the leading blank: empty command
      {"SYST  \r\n", kSystReply},
      // The argument loses its CRs and outer white space, keeps inner blanks.
      {"USER  my id \r\n", "331 Password required for my id"},
      {"QUIT", kNotImplemented},
      {"NOOP", kNotImplemented},
      {"SIZE x", kNotImplemented},
      {"ABOR", kNotImplemented},
      {"XCUP", kNotImplemented},
      {"FOO bar", kNotImplemented},
      {"", kNotImplemented},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ask(*client, c.line), c.reply) << "line: [" << c.line << "]";
  }
  // None of them closed the connection.
  EXPECT_EQ(Ask(*client, "SYST"), kSystReply);
}

TEST_P(CommandChannelTest, FullSlotTableRefusesAndAFreedSlotIsReused) {
  StartServer(TwoSlots());
  auto first = ConnectToFreedSlot();  // in plain mode the start probe had a slot
  auto second = ConnectToFreedSlot();
  ASSERT_FALSE(HasFailure());

  size_t closed_before = m_server->CountInLog(kCloseClientLine);
  CCommandClient third(mode());
  EXPECT_FALSE(third.Connect("127.0.0.1", m_server->port()));
  EXPECT_TRUE(third.socket().peer_closed()) << third.last_error();
  EXPECT_TRUE(m_server->WaitForLog("[WARING] SERVER ClientindexQ FULL!"));
  // The refusal took no slot: the two clients still work.
  EXPECT_EQ(Ask(*first, "SYST"), kSystReply);
  EXPECT_EQ(Ask(*second, "SYST"), kSystReply);

  // A peer close frees the slot, and the next connection takes it.
  first->socket().Close();
  ASSERT_TRUE(m_server->WaitForLog(kCloseClientLine, closed_before + 1));
  auto fourth = ConnectToFreedSlot();
  EXPECT_EQ(Ask(*fourth, "SYST"), kSystReply);
  EXPECT_EQ(Ask(*second, "SYST"), kSystReply);
}

TEST_P(CommandChannelTest, ResetByThePeerFreesTheSlot) {
  StartServer(TwoSlots());
  for (int round = 0; round < 4; ++round) {
    size_t closed_before = m_server->CountInLog(kCloseClientLine);
    auto a = ConnectToFreedSlot();
    auto b = ConnectToFreedSlot();
    ASSERT_FALSE(HasFailure()) << "round " << round;
    a->socket().Reset();
    b->socket().Close();
    ASSERT_TRUE(m_server->WaitForLog(kCloseClientLine, closed_before + 2)) << "round " << round;
  }
}

TEST_P(CommandChannelTest, LengthFieldLimitsTheInboundFrame) {
  StartServer();
  auto bystander = Connect();
  // 30712 payload bytes still fit the receive buffer with the length field:
  // the frame is read whole and answered (it is no command).
  {
    auto client = Connect();
    std::string payload(30712, 'A');
    ASSERT_TRUE(client->socket().SendFrame(payload));
    CommandReply reply;
    ASSERT_TRUE(client->ReadReply(&reply)) << client->last_error();
    EXPECT_EQ(reply.text, kNotImplemented);
  }
  // One byte more and the client is closed; nothing is read past the buffer.
  // The engine reads the low word only; as a signed length 0xFFFFFFFF is -1.
  for (uint64_t length : {uint64_t{30713}, uint64_t{30720}, uint64_t{0x80000000},
                          uint64_t{0xFFFFFFFF}}) {
    auto client = Connect();
    size_t errors_before = m_server->CountInLog("[ERROR]");
    ASSERT_TRUE(client->socket().SendAll(EncodeLengthField(length) + std::string(64, 'A')));
    EXPECT_TRUE(client->socket().WaitPeerClosed(15000)) << "length " << length;
    EXPECT_TRUE(m_server->WaitForLog("[ERROR]", errors_before + 1)) << "length " << length;
  }
  // Only those clients were closed.
  EXPECT_EQ(Ask(*bystander, "SYST"), kSystReply);
  auto late = Connect();
  EXPECT_EQ(Ask(*late, "SYST"), kSystReply);
}

TEST_P(CommandChannelTest, OverlongReplyIsCutAtACharacterAndTheClientStays) {
  StartServer();
  auto client = Connect();
  // The longest user id whose command line still fits one inbound frame,
  // in a two-byte character: the 331 reply that repeats it cannot fit.
  size_t chars = plain() ? 15350 : 11500;
  std::string id;
  for (size_t i = 0; i < chars; ++i) id += "\xC3\xA9";  // U+00E9
  ASSERT_LE(Payload(*client, "USER " + id).size(), 30712u);
  CommandReply reply;
  ASSERT_TRUE(client->Command("USER " + id, &reply)) << client->last_error();
  EXPECT_LE(reply.wire.size(), 30720u);
  EXPECT_EQ(reply.wire.back(), '\0');
  const std::string full = "331 Password required for " + id;
  EXPECT_LT(reply.text.size(), full.size());
  EXPECT_GT(reply.text.size(), 20000u);
  EXPECT_EQ(full.compare(0, reply.text.size(), reply.text), 0) << "not a prefix";
  std::u16string units;
  EXPECT_TRUE(Utf8ToUtf16(reply.text, &units)) << "cut inside a character";
  EXPECT_EQ(Ask(*client, "SYST"), kSystReply);
}

TEST(EncodedChannelTest, TokenMadeWithAnotherKeyIsNoCommand) {
  TestServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  ASSERT_TRUE(
      CCipherProcess::GetInstance()->SetKey(FormatCipherKeyText(server.cipher_key_value())));
  CCommandClient client(ChannelMode::kEncoded);
  ASSERT_TRUE(client.Connect("127.0.0.1", server.port())) << client.last_error();
  CCipherProcess other;
  ASSERT_TRUE(other.SetKey(FormatCipherKeyText("42")));
  ASSERT_TRUE(client.socket().SendFrame(other.EncodeText("SYST")));
  CommandReply reply;
  ASSERT_TRUE(client.ReadReply(&reply)) << client.last_error();
  EXPECT_EQ(reply.text, kNotImplemented);
}

}  // namespace
}  // namespace strova::e2e
