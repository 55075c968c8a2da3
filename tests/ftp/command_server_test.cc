#include "ftp/command_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ftp/server_settings.h"
#include "net/stream_socket.h"
#include "platform/instance.h"
#include "platform/text.h"
#include "tests/ftp/session_path.h"
#include "tests/ftp/test_peer.h"
#include "tests/support/eventually.h"
#include "tests/support/gate.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {

const std::string kWelcome = "220 Welcome to Brelvox's Strova2 Service.";
const std::string kSyst = "215 Windows emulated by  Brelvox's Strova2 Easy FTP Server.";
const std::string kNotImplemented = "502 Command not implemented. (1)";

// Builds the bytes of a plain reply: the text, CR, LF and one zero. The zero is added by count,
// because a literal "\0" would append as an empty string.
std::string PlainReply(const std::string& text) { return text + "\r\n" + std::string(1, '\0'); }

// Each test gets an instance directory of its own (registry file, embedded
// database, default home directory) that is removed afterwards.
class TempInstance {
 public:
  TempInstance() {
    std::string pattern = (std::filesystem::temp_directory_path() / "strova_ftp_XXXXXX").string();
    m_strDir = mkdtemp(pattern.data());
    InitInstanceDirectory(m_strDir);
    // The session records' default home directory is made below $HOME.
    setenv("HOME", m_strDir.c_str(), 1);
  }
  ~TempInstance() {
    std::error_code ec;
    std::filesystem::remove_all(m_strDir, ec);
  }

 private:
  std::string m_strDir;
};

// Sets the plain-mode pair of settings.
void UsePlainMode(ServerSettings* settings, bool plain) {
  settings->qc_test_strova2_flag = plain ? 1 : 0;
  settings->qc_test_strova2_client_type = plain ? 1 : 0;
}

class CommandServerTest : public ::testing::Test {
 protected:
  void Start(bool plain, int max_clients = 8) {
    UsePlainMode(&settings_, plain);
    ASSERT_TRUE(CCipherProcess::GetInstance()->SetKey("      1234567890"));
    server_ = std::make_unique<CCommandServer>(&settings_);
    ASSERT_TRUE(server_->StartServer(0, max_clients, 2));
    ASSERT_NE(server_->port(), 0);
  }
  void TearDown() override {
    if (server_) server_->CloseServer();
  }
  std::unique_ptr<TestPeer> Connect() { return std::make_unique<TestPeer>(server_->port()); }
  // Connects and reads the plain welcome.
  std::unique_ptr<TestPeer> ConnectPlain() {
    auto peer = Connect();
    std::string reply;
    EXPECT_TRUE(peer->ReadPlainReply(&reply));
    EXPECT_EQ(reply, PlainReply(kWelcome));
    return peer;
  }
  std::string Ask(TestPeer* peer, const std::string& line) {
    std::string reply;
    EXPECT_TRUE(peer->SendFrame(line));
    EXPECT_TRUE(peer->ReadPlainReply(&reply));
    return reply;
  }
  int32_t Used() { return server_->client_index_q()->used(); }

  TempInstance instance_;
  ServerSettings settings_;
  std::unique_ptr<CCommandServer> server_;
};

TEST_F(CommandServerTest, PlainWelcomeIsTextCrLfZeroWithoutLengthField) {
  Start(true);
  auto peer = Connect();
  std::string bytes;
  ASSERT_TRUE(peer->ReadExact(kWelcome.size() + 3, &bytes));
  EXPECT_EQ(bytes, kWelcome + "\r\n" + std::string(1, '\0'));
}

TEST_F(CommandServerTest, DispatchTable) {
  Start(true);
  auto peer = ConnectPlain();
  struct Case {
    const char* line;
    std::string reply;
  };
  // A blank in front makes the command empty, so " SYST" is not SYST. QUIT gets the same 502 as an
  // unknown word and does not end the connection, which the slot count after the loop shows.
  const Case cases[] = {
      {"SYST", kSyst},
      {"syst\r\n", kSyst},
      {" SYST", kNotImplemented},
      {"QUIT", kNotImplemented},
      {"NOOP", kNotImplemented},
      {"SIZE a.txt", kNotImplemented},
      {"ABOR", kNotImplemented},
      {"FOO", kNotImplemented},
      {"", kNotImplemented},
      {"SYST anything", kSyst},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(peer.get(), c.line), PlainReply(c.reply)) << c.line;
  // Nothing of the above closed the connection.
  EXPECT_EQ(Used(), 1);
}

TEST_F(CommandServerTest, LoginTakesOnlyTheConnectionThatAsked) {
  Start(true);
  auto peer = ConnectPlain();
  CLIENT_DATA* client = server_->FindClient(0);
  ASSERT_NE(client, nullptr);
  // The generation tells apart connections that use the same record. LogIn takes it to know who
  // asked: the number plus 1 stands for another connection, so the record stays in the connected
  // state with key 0.
  const uint64_t connection = client->m_pSocket->generation();
  EXPECT_FALSE(client->LogIn(connection + 1, 7));
  EXPECT_EQ(client->m_nState.load(), kClientConnected);
  EXPECT_EQ(client->m_nMemberKey.load(), 0);
  EXPECT_TRUE(client->LogIn(connection, 7));
  EXPECT_EQ(client->m_nState.load(), kClientLoggedIn);
  EXPECT_EQ(client->m_nMemberKey.load(), 7);
  // Once the connection has gone, a late login of it changes nothing.
  peer.reset();
  ASSERT_TRUE(Eventually([&] { return server_->client_index_q()->used() == 0; }));
  EXPECT_FALSE(client->LogIn(connection, 9));
  EXPECT_EQ(client->m_nState.load(), kClientClosed);
  EXPECT_NE(client->m_nMemberKey.load(), 9);
}

TEST_F(CommandServerTest, ReloadGroupMapSendsNoReply) {
  Start(true);
  int reloads = 0;
  server_->SetGroupMapReload([&reloads] { ++reloads; });
  auto peer = ConnectPlain();
  ASSERT_TRUE(peer->SendFrame("RELOAD_GROUP_MAP"));
  // If the reload had sent a reply, Ask would read that one and not the SYST text. The answer also
  // means that the reload before it has been handled, so the counter can be read.
  EXPECT_EQ(Ask(peer.get(), "SYST"), PlainReply(kSyst));
  EXPECT_EQ(reloads, 1);
}

TEST_F(CommandServerTest, FrameInSmallPiecesGivesOneCommand) {
  Start(true);
  auto peer = ConnectPlain();
  std::string frame = TestPeer::Frame("SYST");
  for (char c : frame) {
    // One byte per send with a pause between makes the bytes likely to arrive one by one, so the
    // server has to put the 8-byte header and the line together over many receives.
    ASSERT_TRUE(peer->Send(std::string(1, c)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string reply;
  ASSERT_TRUE(peer->ReadPlainReply(&reply));
  EXPECT_EQ(reply, PlainReply(kSyst));
}

TEST_F(CommandServerTest, BackToBackFramesGiveCommandsInOrder) {
  Start(true);
  auto peer = ConnectPlain();
  // All three frames go out in one send, so one receive may hold several. Only the middle reply
  // differs, which shows both the order and that none was lost.
  ASSERT_TRUE(peer->Send(TestPeer::Frame("NOOP") + TestPeer::Frame("SYST") + TestPeer::Frame("QUIT")));
  std::string a, b, c;
  ASSERT_TRUE(peer->ReadPlainReply(&a));
  ASSERT_TRUE(peer->ReadPlainReply(&b));
  ASSERT_TRUE(peer->ReadPlainReply(&c));
  EXPECT_EQ(a, PlainReply(kNotImplemented));
  EXPECT_EQ(b, PlainReply(kSyst));
  EXPECT_EQ(c, PlainReply(kNotImplemented));
}

TEST_F(CommandServerTest, OversizedLengthFieldClosesOnlyThatClient) {
  Start(true);
  auto bad = ConnectPlain();
  auto good = ConnectPlain();
  std::string head(8, '\0');
  // 30713 is one more than 30712, the longest payload that fits with its 8-byte header into 30720
  // bytes. The frame is refused on its header alone, as only four bytes follow.
  WriteLengthField(head.data(), 30713);
  ASSERT_TRUE(bad->Send(head + "SYST"));
  EXPECT_TRUE(bad->SeesReset());
  EXPECT_EQ(Ask(good.get(), "SYST"), PlainReply(kSyst));
  EXPECT_TRUE(Eventually([&] { return Used() == 1; }));
}

TEST_F(CommandServerTest, FullTableResetsNewcomerAndFreedSlotIsReused) {
  Start(true, 2);
  auto a = ConnectPlain();
  auto b = ConnectPlain();
  auto c = Connect();
  EXPECT_TRUE(c->SeesReset());
  a.reset();
  // Without this wait the next connection could arrive while the table is still full and be reset
  // like c.
  ASSERT_TRUE(Eventually([&] { return Used() == 1; }));
  auto d = ConnectPlain();
  EXPECT_EQ(Ask(d.get(), "SYST"), PlainReply(kSyst));
  EXPECT_EQ(Ask(b.get(), "SYST"), PlainReply(kSyst));
}

TEST_F(CommandServerTest, PeerCloseFreesTheSlot) {
  Start(true);
  auto peer = ConnectPlain();
  EXPECT_EQ(Used(), 1);
  peer.reset();
  EXPECT_TRUE(Eventually([&] { return Used() == 0; }));
}

TEST_F(CommandServerTest, EncodedModeFramesEveryReplyAndDecodesCommands) {
  Start(false);
  auto peer = Connect();
  std::string head, payload;
  ASSERT_TRUE(peer->ReadExact(8, &head));
  // The header is 8 bytes, the length in the first four and zeros in the last four. The length
  // counts the zero at the end of the payload.
  uint32_t length = ReadLengthField(head.data());
  EXPECT_EQ(head.substr(4), std::string(4, '\0'));
  ASSERT_TRUE(peer->ReadExact(length, &payload));
  ASSERT_EQ(payload.back(), '\0');
  CCipherProcess* cipher = CCipherProcess::GetInstance();
  EXPECT_EQ(cipher->DecodeText(payload), kWelcome);

  ASSERT_TRUE(peer->SendFrame(cipher->EncodeText("syst")));
  ASSERT_TRUE(peer->ReadFrame(&payload));
  EXPECT_EQ(cipher->DecodeText(payload), kSyst);
  // A line that does not decode is an empty command line.
  ASSERT_TRUE(peer->SendFrame("SYST"));
  ASSERT_TRUE(peer->ReadFrame(&payload));
  EXPECT_EQ(cipher->DecodeText(payload), kNotImplemented);
}

TEST_F(CommandServerTest, OutboundLengthLimits) {
  struct Case {
    bool plain;
    int32_t length;
    bool accepted;
  };
  for (Case c : {Case{false, 5, true}, Case{false, 30712, true}, Case{false, 30713, false},
                 Case{false, 30720, false}, Case{true, 30720, true}, Case{true, 30721, false},
                 Case{true, 0, false}}) {
    Start(c.plain);
    auto peer = Connect();
    CLIENT_DATA* client = nullptr;
    ASSERT_TRUE(Eventually([&] { return (client = server_->FindClient(0)) != nullptr; }));
    std::string welcome;
    if (c.plain) {
      ASSERT_TRUE(peer->ReadPlainReply(&welcome));
    } else {
      ASSERT_TRUE(peer->ReadFrame(&welcome));
    }
    std::string bytes(c.length, 'z');
    EXPECT_EQ(server_->QueueMessage(c.length, bytes.data(), client), c.accepted) << c.length;
    if (c.accepted) {
      std::string got;
      if (c.plain) {
        ASSERT_TRUE(peer->ReadExact(c.length, &got));
      } else {
        std::string head;
        ASSERT_TRUE(peer->ReadExact(8, &head));
        EXPECT_EQ(ReadLengthField(head.data()), static_cast<uint32_t>(c.length));
        ASSERT_TRUE(peer->ReadExact(c.length, &got));
      }
      EXPECT_EQ(got, bytes);
    }
    server_->CloseServer();
    server_.reset();
  }
}

TEST_F(CommandServerTest, LongReplyIsCutAtACharacterBoundaryAndSent) {
  for (bool plain : {true, false}) {
    Start(plain);
    auto peer = Connect();
    CLIENT_DATA* client = nullptr;
    ASSERT_TRUE(Eventually([&] { return (client = server_->FindClient(0)) != nullptr; }));
    std::string welcome, got;
    ASSERT_TRUE(plain ? peer->ReadPlainReply(&welcome) : peer->ReadFrame(&welcome));
    std::string long_text;
    for (int i = 0; i < 20000; ++i) long_text += "\xC3\xA9";  // 40000 bytes of é
    // The opening 257, blank and quote are 5 bytes, so each two-byte character starts at an odd
    // offset. A cut at a fixed even length would split one.
    std::string reply = server_->FormatReply("257 \"%s\"", long_text.c_str());
    ASSERT_TRUE(server_->SendReply(client, reply));
    if (plain) {
      ASSERT_TRUE(peer->ReadPlainReply(&got));
      EXPECT_LE(got.size(), 30720u);
      EXPECT_EQ(got.substr(got.size() - 3), std::string("\r\n\0", 3));
      std::u16string wide;
      // The conversion fails on half a character, so its success proves where the cut was made.
      // The CR, LF and zero are taken off first; they survive the cut.
      EXPECT_TRUE(Utf8ToUtf16(got.substr(0, got.size() - 3), &wide));
      EXPECT_GT(got.size(), 30000u);
    } else {
      ASSERT_TRUE(peer->ReadFrame(&got));
      // Here the limit applies to the encoded payload, so the decoded text can be shorter than in
      // plain mode and gets the lower bound of 20000.
      EXPECT_LE(got.size(), 30712u);
      std::string text = CCipherProcess::GetInstance()->DecodeText(got);
      EXPECT_EQ(text.substr(0, 5), "257 \"");
      EXPECT_GT(text.size(), 20000u);
    }
    // The client stays connected.
    ASSERT_TRUE(peer->SendFrame(plain ? "SYST" : CCipherProcess::GetInstance()->EncodeText("SYST")));
    ASSERT_TRUE(plain ? peer->ReadPlainReply(&got) : peer->ReadFrame(&got));
    server_->CloseServer();
    server_.reset();
  }
}

TEST_F(CommandServerTest, QueuedRepliesArriveInOrder) {
  Start(true);
  auto peer = ConnectPlain();
  CLIENT_DATA* client = server_->FindClient(0);
  ASSERT_NE(client, nullptr);
  for (const char* text : {"first", "second", "third"}) {
    ASSERT_TRUE(server_->SendReply(client, server_->FormatReply("%s", text)));
  }
  for (const char* text : {"first", "second", "third"}) {
    std::string got;
    ASSERT_TRUE(peer->ReadPlainReply(&got));
    EXPECT_EQ(got, PlainReply(text));
  }
}

TEST_F(CommandServerTest, LocalCommands) {
  Start(true);
  auto peer = ConnectPlain();
  CLIENT_DATA* client = server_->FindClient(0);
  ASSERT_NE(client, nullptr);
  std::string got;
  // Before any listing command the current command is NOP: the LTPN text.
  server_->PostLocalCommand(client, client->connection(), LOCALCMD_LIST_DONE, client->data_serial());
  ASSERT_TRUE(peer->ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply("226 LTPN command successful."));
  EXPECT_EQ(Ask(peer.get(), "LIST"), PlainReply("530 Not logged in. (3)"));
  server_->PostLocalCommand(client, client->connection(), LOCALCMD_LIST_DONE, client->data_serial());
  ASSERT_TRUE(peer->ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply("226 LIST command successful."));
  // Without a data connection a finished transfer sends no reply.
  server_->PostLocalCommand(client, client->connection(), LOCALCMD_TRANSFER_DONE, client->data_serial());
  server_->PostLocalCommand(client, client->connection(), 99, client->data_serial());
  server_->PostLocalCommand(client, client->connection(), LOCALCMD_TRANSFER_ABORTED, client->data_serial());
  ASSERT_TRUE(peer->ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply("426 Connection closed; transfer aborted. (9)"));
  server_->PostLocalCommand(client, client->connection(), LOCALCMD_FILE_NOT_ACCESSIBLE, client->data_serial());
  ASSERT_TRUE(peer->ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply("450 Can't access file. (7)"));
}

TEST_F(CommandServerTest, SessionIdIndexFollowsTheSession) {
  Start(true);
  settings_.strova2_data_server_type = 0;
  auto peer = ConnectPlain();
  CLIENT_DATA* client = server_->FindClient(0);
  ASSERT_NE(client, nullptr);
  // An id that replaces another takes its place in the index.
  OpenSessionPath(client, server_.get(), "OLD");
  OpenSessionPath(client, server_.get(), "ABC", 55100);
  EXPECT_EQ(server_->FindClientBySessionId("OLD"), nullptr);
  EXPECT_TRUE(client->HasDataChannel());
  EXPECT_EQ(server_->FindClientBySessionId("ABC"), client);
  server_->PostLocalCommand("ABC", LOCALCMD_FILE_NOT_ACCESSIBLE);
  std::string got;
  ASSERT_TRUE(peer->ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply("450 Can't access file. (7)"));
  // The local command ended the session.
  EXPECT_TRUE(Eventually([&] { return server_->FindClientBySessionId("ABC") == nullptr; }));
  EXPECT_FALSE(client->HasDataChannel());
  EXPECT_EQ(server_->FindClientBySessionId("ABC"), nullptr);
}

// One PASV serves one transfer: the first data connection from the command
// connection's address owns the id; later ones, and one from elsewhere
// while the peer check is on, are refused; a new id is free again.
TEST_F(CommandServerTest, ASessionIdIsClaimedOnceFromTheCommandConnectionsAddress) {
  Start(true);
  settings_.strova2_data_server_type = 0;
  auto peer = ConnectPlain();
  CLIENT_DATA* client = server_->FindClient(0);
  ASSERT_NE(client, nullptr);
  OpenSessionPath(client, server_.get(), "ABC");
  using Claim = CCommandServer::SessionClaim;
  const struct {
    const char* id;
    const char* address;
    int peer_check;
    Claim::Result expected;
  } cases[] = {
      {"NONE", "127.0.0.1", 1, Claim::kUnknown},
      {"ABC", "127.0.0.2", 1, Claim::kWrongPeer},  // refused without taking the id
      {"ABC", "127.0.0.1", 1, Claim::kClaimed},
      {"ABC", "127.0.0.1", 1, Claim::kTaken},
      {"ABC", "127.0.0.2", 0, Claim::kTaken},  // the check off: still one owner
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " from " + c.address);
    settings_.data_peer_check = c.peer_check;
    Claim claim = server_->ClaimSessionId(c.id, c.address, 40000);
    EXPECT_EQ(claim.result, c.expected);
    EXPECT_EQ(claim.command_address, c.expected == Claim::kUnknown ? "" : "127.0.0.1");
    EXPECT_EQ(claim.owner, c.expected == Claim::kTaken ? "127.0.0.1:40000" : "");
  }
  // The next id of the session is free for its first connection, from
  // anywhere while the check is off.
  OpenSessionPath(client, server_.get(), "DEF");
  EXPECT_EQ(server_->ClaimSessionId("DEF", "127.0.0.3", 40001).result, Claim::kClaimed);
}

// The data session that claims an id holds the client until the id leaves
// the index: replaced by the next PASV's, or with the data path's end.
TEST_F(CommandServerTest, AClaimedIdHoldsItsClientUntilTheIdEnds) {
  Start(true);
  settings_.strova2_data_server_type = 0;
  auto peer = ConnectPlain();
  CLIENT_DATA* client = server_->FindClient(0);
  ASSERT_NE(client, nullptr);
  CDataServerPath* path = OpenSessionPath(client, server_.get(), "ABC");
  using Claim = CCommandServer::SessionClaim;
  Claim first = server_->ClaimSessionId("ABC", "127.0.0.1", 40000);
  ASSERT_EQ(first.result, Claim::kClaimed);
  ASSERT_NE(first.hold, nullptr);
  EXPECT_EQ(first.hold->client(), client);
  EXPECT_EQ(first.hold->path(), path);
  EXPECT_EQ(first.hold->connection(), client->connection());
  EXPECT_FALSE(first.hold->ended());
  // A refused claim holds nothing.
  EXPECT_EQ(server_->ClaimSessionId("ABC", "127.0.0.1", 40001).hold, nullptr);
  OpenSessionPath(client, server_.get(), "DEF");
  EXPECT_TRUE(first.hold->ended());
  Claim second = server_->ClaimSessionId("DEF", "127.0.0.1", 40002);
  ASSERT_NE(second.hold, nullptr);
  EXPECT_FALSE(second.hold->ended());
  client->OnCloseDataConnection();
  EXPECT_TRUE(second.hold->ended());
}

TEST_F(CommandServerTest, CloseServerClosesEveryClientAndTheListener) {
  Start(true);
  auto a = ConnectPlain();
  auto b = ConnectPlain();
  auto c = ConnectPlain();
  int port = server_->port();
  server_->CloseServer();
  EXPECT_TRUE(a->SeesClose());
  EXPECT_TRUE(b->SeesClose());
  EXPECT_TRUE(c->SeesClose());
  TestPeer late(port);
  EXPECT_FALSE(late.connected());
  // A closed server can be started again.
  ASSERT_TRUE(server_->StartServer(0, 2, 1));
  auto d = ConnectPlain();
}

// A server whose close of the first client reports failure.
class FailingCloseServer : public CCommandServer {
 public:
  using CCommandServer::CCommandServer;
  // The derived destructor closes the server while the override still exists. In the base
  // destructor a virtual call would no longer reach it, and a thread of the server could meet a
  // half-destroyed object.
  ~FailingCloseServer() override { CloseServer(); }
  bool CloseClient(CClientConnection* client) override {
    bool first = client->m_nIndex.load() == 0;
    bool closed = CCommandServer::CloseClient(client);
    // The client really is closed; only the result is false. So the test shows whether CloseServer
    // goes on to the others and to the listener after a failure.
    return first ? false : closed;
  }
};

TEST(CloseServerTest, ClosesTheOthersWhenOneCloseFails) {
  ServerSettings settings;
  UsePlainMode(&settings, true);
  TempInstance instance;
  FailingCloseServer server(&settings);
  ASSERT_TRUE(server.StartServer(0, 4, 1));
  std::vector<std::unique_ptr<TestPeer>> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<TestPeer>(server.port()));
    std::string welcome;
    ASSERT_TRUE(peers.back()->ReadPlainReply(&welcome));
  }
  int port = server.port();
  server.CloseServer();
  // A reset, or an orderly end when the server had not yet seen the welcome's
  // send complete and so let it drain first.
  for (auto& peer : peers) EXPECT_TRUE(peer->SeesClose());
  TestPeer late(port);
  EXPECT_FALSE(late.connected());
}

// A server that, as it closes its first client during CloseServer, tries
// to connect once more.
class ProbingCloseServer : public CCommandServer {
 public:
  using CCommandServer::CCommandServer;
  ~ProbingCloseServer() override { CloseServer(); }
  bool CloseClient(CClientConnection* client) override {
    // Probes only during CloseServer and only once: m_bClosing keeps out ordinary closes and
    // m_bProbed the later clients.
    if (m_bClosing && !m_bProbed) {
      m_bProbed = true;
      TestPeer late(port());
      std::string welcome;
      // A connect alone proves little, as the kernel can complete it before the server accepts.
      // Only a welcome shows that the server took the connection.
      m_bLateWelcomed = late.connected() && late.ReadPlainReply(&welcome);
    }
    return CCommandServer::CloseClient(client);
  }
  void CloseServer() override {
    m_bClosing = true;
    CCommandServer::CloseServer();
  }
  bool late_welcomed() const { return m_bLateWelcomed; }

 private:
  bool m_bClosing = false;
  bool m_bProbed = false;
  bool m_bLateWelcomed = false;
};

TEST(CloseServerTest, NoConnectionIsTakenWhileTheClientsAreClosed) {
  ServerSettings settings;
  UsePlainMode(&settings, true);
  TempInstance instance;
  ProbingCloseServer server(&settings);
  ASSERT_TRUE(server.StartServer(0, 4, 1));
  TestPeer peer(server.port());
  std::string welcome;
  ASSERT_TRUE(peer.ReadPlainReply(&welcome));
  server.CloseServer();
  EXPECT_FALSE(server.late_welcomed());
  EXPECT_TRUE(peer.SeesClose());
}

// A server whose commands throw for one line.
class ThrowingServer : public CCommandServer {
 public:
  using CCommandServer::CCommandServer;
  ~ThrowingServer() override { CloseServer(); }

 protected:
  void OnPacket(const Packet& packet) override {
    // The exception leaves OnPacket on the worker thread, before the base has handled the line, so
    // BOOM gets no reply and the next one read belongs to SYST.
    if (packet.payload == "BOOM") throw std::runtime_error("boom");
    CCommandServer::OnPacket(packet);
  }
};

TEST(WorkerThreadTest, AThrowingCommandLeavesTheServerRunning) {
  ServerSettings settings;
  UsePlainMode(&settings, true);
  TempInstance instance;
  ThrowingServer server(&settings);
  ASSERT_TRUE(server.StartServer(0, 2, 1));
  TestPeer peer(server.port());
  std::string got;
  ASSERT_TRUE(peer.ReadPlainReply(&got));
  ASSERT_TRUE(peer.SendFrame("BOOM"));
  ASSERT_TRUE(peer.SendFrame("SYST"));
  ASSERT_TRUE(peer.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kSyst));
}

// A server that runs out of memory assembling the frames of its first slot.
class StarvedServer : public CCommandServer {
 public:
  using CCommandServer::CCommandServer;
  ~StarvedServer() override { CloseServer(); }

 protected:
  void OnRecv(IoBuffer* buffer, CClientConnection* client) override {
    if (client->m_nIndex.load() == 0) throw std::bad_alloc();
    CCommandServer::OnRecv(buffer, client);
  }
};

TEST(CompletionThreadTest, AnAllocationFailureClosesOnlyThatClient) {
  ServerSettings settings;
  UsePlainMode(&settings, true);
  TempInstance instance;
  StarvedServer server(&settings);
  ASSERT_TRUE(server.StartServer(0, 2, 1));
  TestPeer starved(server.port());
  TestPeer other(server.port());
  std::string got;
  ASSERT_TRUE(starved.ReadPlainReply(&got));
  ASSERT_TRUE(other.ReadPlainReply(&got));
  ASSERT_TRUE(starved.SendFrame("SYST"));
  EXPECT_TRUE(starved.SeesClose());
  ASSERT_TRUE(other.SendFrame("SYST"));
  ASSERT_TRUE(other.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kSyst));
}

// A server whose worker waits at the line "HOLD" until the test opens the gate.
class GatedServer : public CCommandServer {
 public:
  using CCommandServer::CCommandServer;
  ~GatedServer() override {
    // Opened first, because a worker still held at the gate could not end while the server closes.
    // This matters when a failed ASSERT leaves the test before it opens the gate itself.
    gate.Open();
    CloseServer();
  }
  Gate gate;

 protected:
  void OnPacket(const Packet& packet) override {
    if (packet.payload == "HOLD") gate.Wait();
    CCommandServer::OnPacket(packet);
  }
};

TEST(SlotReuseTest, CommandsOfAClosedConnectionAreNotRunForTheNextOne) {
  ServerSettings settings;
  UsePlainMode(&settings, true);
  TempInstance instance;
  GatedServer server(&settings);
  ASSERT_TRUE(server.StartServer(0, 1, 1));
  std::string got;
  {
    TestPeer first(server.port());
    ASSERT_TRUE(first.ReadPlainReply(&got));
    ASSERT_TRUE(first.Send(TestPeer::Frame("HOLD") + TestPeer::Frame("SYST")));
  }
  ASSERT_TRUE(Eventually([&] { return server.client_index_q()->used() == 0; }));
  // The next connection takes the only slot while both messages still wait.
  TestPeer second(server.port());
  ASSERT_TRUE(Eventually([&] { return server.client_index_q()->used() == 1; }));
  server.gate.Open();
  ASSERT_TRUE(second.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kWelcome));
  // Its first reply answers its own first command.
  ASSERT_TRUE(second.SendFrame("SYST"));
  ASSERT_TRUE(second.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kSyst));
  ASSERT_TRUE(second.SendFrame("FOO"));
  ASSERT_TRUE(second.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kNotImplemented));
}

// A server that notes the current directory each "LOOK" command finds.
class FirstLookServer : public CCommandServer {
 public:
  using CCommandServer::CCommandServer;
  ~FirstLookServer() override { CloseServer(); }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }

 protected:
  void OnPacket(const Packet& packet) override {
    if (packet.payload == "LOOK") {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The directory is noted before the base handles the line, which then answers 502 because
      // LOOK is no command.
      m_seen.push_back(FindClient(packet.index)->directory_manager()->GetCurrentDir());
    }
    CCommandServer::OnPacket(packet);
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
};

TEST(SlotReuseTest, ANewConnectionsFirstCommandStartsAtTheRoot) {
  ServerSettings settings;
  UsePlainMode(&settings, true);
  TempInstance instance;
  FirstLookServer server(&settings);
  ASSERT_TRUE(server.StartServer(0, 1, 1));
  std::string got;
  {
    TestPeer first(server.port());
    ASSERT_TRUE(first.ReadPlainReply(&got));
    server.FindClient(0)->directory_manager()->SetCurrentDir("/elsewhere");
  }
  ASSERT_TRUE(Eventually([&] { return server.client_index_q()->used() == 0; }));
  // The command goes out before the welcome has even been read.
  TestPeer second(server.port());
  ASSERT_TRUE(second.SendFrame("LOOK"));
  ASSERT_TRUE(second.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kWelcome));
  ASSERT_TRUE(second.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kNotImplemented));
  EXPECT_EQ(server.Seen(), std::vector<std::string>{"/"});
}

// A server whose "STALL" command is a handler that stops halfway, until the
// test opens the gate, and then changes the session and replies: as a slow
// file system or database would make any handler do.
class StallingServer : public CCommandServer {
 public:
  using CCommandServer::CCommandServer;
  ~StallingServer() override {
    gate.Open();
    CloseServer();
  }
  Gate gate;

 protected:
  void OnPacket(const Packet& packet) override {
    if (packet.payload != "STALL") return CCommandServer::OnPacket(packet);
    CLIENT_DATA* client = FindClient(packet.index);
    if (client == nullptr) return;
    // This handler bypasses the base for STALL, so it notes itself which connection the command
    // came from. The calls after the gate can then be told from those of a later connection in the
    // same record.
    client->m_nCommandConnection = packet.connection;
    gate.Wait();
    client->directory_manager()->SetCurrentDir("/ann private");
    SendReply(client, FormatReply("250 \"/ann private\": is current directory."));
    PostLocalCommand(client, packet.connection, LOCALCMD_FILE_NOT_ACCESSIBLE, client->data_serial());
  }
};

TEST(SlotReuseTest, AHandlerOfAClosedConnectionNeverReachesTheNextOne) {
  ServerSettings settings;
  UsePlainMode(&settings, true);
  TempInstance instance;
  StallingServer server(&settings);
  ASSERT_TRUE(server.StartServer(0, 1, 1));
  std::string got;
  {
    TestPeer first(server.port());
    ASSERT_TRUE(first.ReadPlainReply(&got));
    ASSERT_TRUE(first.SendFrame("STALL"));
    ASSERT_TRUE(Eventually([&] { return server.gate.reached(); }));
  }
  ASSERT_TRUE(Eventually([&] { return server.client_index_q()->used() == 0; }));
  TestPeer second(server.port());
  ASSERT_TRUE(second.SendFrame("FOO"));
  ASSERT_TRUE(Eventually([&] { return server.client_index_q()->used() == 1; }));
  server.gate.Open();
  // Neither the stale reply nor the stale local command arrives; the new
  // session starts at the root.
  ASSERT_TRUE(second.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kWelcome));
  ASSERT_TRUE(second.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kNotImplemented));
  ASSERT_TRUE(second.SendFrame("SYST"));
  ASSERT_TRUE(second.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kSyst));
  EXPECT_EQ(server.FindClient(0)->directory_manager()->GetCurrentDir(), "/");
}

TEST_F(CommandServerTest, EveryConnectionIsWelcomedBeforeItsFirstReply) {
  Start(true, 64);
  // The 50 peers share one address and do not log in, so both limits, 64 slots and 64 such
  // connections, must lie above 50.
  server_->SetLoginLimits(std::chrono::seconds(30), 64);
  std::vector<std::unique_ptr<TestPeer>> peers;
  for (int i = 0; i < 50; ++i) {
    peers.push_back(Connect());
    ASSERT_TRUE(peers.back()->SendFrame("SYST"));
  }
  for (auto& peer : peers) {
    std::string got;
    ASSERT_TRUE(peer->ReadPlainReply(&got));
    EXPECT_EQ(got, PlainReply(kWelcome));
    ASSERT_TRUE(peer->ReadPlainReply(&got));
    EXPECT_EQ(got, PlainReply(kSyst));
  }
}

TEST_F(CommandServerTest, APeerThatDoesNotReadHoldsBoundedMemoryAndLosesNothing) {
  Start(true);
  TestPeer peer(server_->port(), 4096);
  std::string got;
  ASSERT_TRUE(peer.ReadPlainReply(&got));
  CLIENT_DATA* client = server_->FindClient(0);
  ASSERT_NE(client, nullptr);
  // Each command asks for a reply of 20 kB: far more than the kernel's
  // buffers hold in all.
  constexpr int kCommands = 2000;
  const std::string name(20000, 'a');
  std::atomic<int> sent{0};
  // A thread of its own, since Send blocks once the server stops reading, and the test has to go
  // on measuring and later reading.
  std::thread writer([&] {
    const std::string frame = TestPeer::Frame("USER " + name);
    for (int i = 0; i < kCommands && peer.Send(frame); ++i) ++sent;
  });
  // Until the writer is stuck (or done), the server's backlog for this peer
  // never passes its bound by more than two messages: the one received when
  // the bound was reached, and a reply that the worker has queued before it
  // let go of the command it answers.
  int64_t most = 0;
  int last = -1;
  auto still_since = std::chrono::steady_clock::now();
  // Ends when no frame has gone out for 500 ms; each new frame starts the time again, so a slow
  // machine only makes the loop longer.
  while (std::chrono::steady_clock::now() - still_since < std::chrono::milliseconds(500)) {
    most = std::max(most, client->Backlog());
    if (sent.load() != last) {
      last = sent.load();
      still_since = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LT(sent.load(), kCommands) << "the server kept reading from a peer that reads nothing";
  EXPECT_LE(most, kClientBacklogLimit + 2 * kIoBufferSize);
  // Once the peer reads, every reply arrives, in order.
  const std::string reply = PlainReply("331 Password required for " + name);
  // Reading frees the backlog, the server reads again, and the writer can finish its remaining
  // frames; that is why the full count is expected at the end.
  for (int i = 0; i < kCommands; ++i) {
    ASSERT_TRUE(peer.ReadExact(reply.size(), &got)) << i;
    ASSERT_EQ(got, reply) << i;
  }
  writer.join();
  EXPECT_EQ(sent.load(), kCommands);
}

// A server whose "BIG n" command, a few bytes, draws a reply of 20 kB that
// ends in n: as PWD deep down a tree of long names does.
class AmplifyingServer : public CCommandServer {
 public:
  using CCommandServer::CCommandServer;
  ~AmplifyingServer() override { CloseServer(); }
  std::atomic<int> ran{0};

 protected:
  void OnPacket(const Packet& packet) override {
    if (!packet.payload.starts_with("BIG ")) return CCommandServer::OnPacket(packet);
    CLIENT_DATA* client = FindClient(packet.index);
    if (client == nullptr || client->connection() != packet.connection) return;
    client->m_nCommandConnection = packet.connection;
    SendReply(client, FormatReply("%s %s", std::string(20000, 'x').c_str(), packet.payload.c_str() + 4));
    ++ran;
  }
};

TEST(AmplifiedRepliesTest, CommandsOfAPeerThatDoesNotReadWaitForItsRepliesInOrderAndNobodyElseDoes) {
  ServerSettings settings;
  UsePlainMode(&settings, true);
  TempInstance instance;
  AmplifyingServer server(&settings);
  ASSERT_TRUE(server.StartServer(0, 4, 2));
  TestPeer peer(server.port(), 4096);
  std::string got;
  ASSERT_TRUE(peer.ReadPlainReply(&got));
  CLIENT_DATA* client = server.FindClient(0);
  ASSERT_NE(client, nullptr);
  // 2000 small commands, all read by the server (their frames fit in its
  // bound), whose replies would take 40 MB.
  constexpr int kCommands = 2000;
  std::string frames;
  for (int i = 0; i < kCommands; ++i) frames += TestPeer::Frame("BIG " + std::to_string(i));
  ASSERT_TRUE(peer.Send(frames));
  ASSERT_TRUE(Eventually([&] { return server.ran.load() > 10; }));
  // Another client is answered while the first one's commands wait.
  TestPeer other(server.port());
  ASSERT_TRUE(other.ReadPlainReply(&got));
  ASSERT_TRUE(other.SendFrame("SYST"));
  ASSERT_TRUE(other.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kSyst));
  EXPECT_LT(server.ran.load(), kCommands);
  // The replies held and the commands waiting stay within twice the bound
  // and one reply.
  EXPECT_LE(client->Backlog(), 2 * kClientBacklogLimit + kIoBufferSize);
  // Once the peer reads, every command runs, in order.
  for (int i = 0; i < kCommands; ++i) {
    const std::string reply = PlainReply(std::string(20000, 'x') + " " + std::to_string(i));
    ASSERT_TRUE(peer.ReadExact(reply.size(), &got)) << i;
    ASSERT_EQ(got, reply) << i;
  }
  // The last reply can reach the peer before its worker counts the command.
  EXPECT_TRUE(Eventually([&] { return server.ran.load() == kCommands; })) << server.ran.load();
}

TEST_F(CommandServerTest, OneAddressHoldsOnlySoManyConnectionsBeforeLogin) {
  Start(true);
  server_->SetLoginLimits(std::chrono::seconds(30), 3);
  std::vector<std::unique_ptr<TestPeer>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(ConnectPlain());
  // The fourth from the same address is refused; another address is not.
  TestPeer fourth(server_->port());
  EXPECT_TRUE(fourth.SeesReset());
  TestPeer other(server_->port(), 0, "127.0.0.2");
  std::string got;
  ASSERT_TRUE(other.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kWelcome));
  // A connection that logs in, or goes, no longer counts.
  CLIENT_DATA* first = server_->FindClient(0);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->LogIn(first->connection(), 7));
  // Two of the first three no longer count: one is logged in, one is closed. That leaves 1, and
  // the two new connections bring it back to the limit of 3. The slots in use go from 4 to 3, as a
  // logged-in client keeps its slot.
  idle[1].reset();
  ASSERT_TRUE(Eventually([&] { return Used() == 3; }));
  auto again = ConnectPlain();
  auto and_again = ConnectPlain();
  EXPECT_EQ(Ask(and_again.get(), "SYST"), PlainReply(kSyst));
}

TEST_F(CommandServerTest, AConnectionThatDoesNotLogInInTimeIsClosed) {
  Start(true);
  server_->SetLoginLimits(std::chrono::seconds(1), 16);
  auto late = ConnectPlain();
  auto member = ConnectPlain();
  // Slot 1 is the second connection, member. Its login must come within the one second that the
  // limit allows.
  CLIENT_DATA* client = server_->FindClient(1);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->LogIn(client->connection(), 7));
  EXPECT_TRUE(late->SeesClose());
  // The logged-in one stays, however long it is idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(Ask(member.get(), "SYST"), PlainReply(kSyst));
}

TEST(AmplifiedRepliesTest, TheWaitingCommandsOfAClosedPeerAreDroppedAndItsSlotServesTheNext) {
  ServerSettings settings;
  UsePlainMode(&settings, true);
  TempInstance instance;
  AmplifyingServer server(&settings);
  ASSERT_TRUE(server.StartServer(0, 1, 1));
  CLIENT_DATA* client = nullptr;
  {
    TestPeer peer(server.port(), 4096);
    std::string got;
    ASSERT_TRUE(peer.ReadPlainReply(&got));
    client = server.FindClient(0);
    ASSERT_NE(client, nullptr);
    std::string frames;
    for (int i = 0; i < 2000; ++i) frames += TestPeer::Frame("BIG " + std::to_string(i));
    ASSERT_TRUE(peer.Send(frames));
    ASSERT_TRUE(Eventually([&] { return server.ran.load() > 10; }));
  }
  // The peer has gone with its commands waiting: they never run, and what
  // they held is given back.
  ASSERT_TRUE(Eventually([&] { return server.client_index_q()->used() == 0; }));
  ASSERT_TRUE(Eventually([&] { return client->Backlog() == 0; })) << client->Backlog();
  EXPECT_LT(server.ran.load(), 2000);
  TestPeer next(server.port());
  std::string got;
  ASSERT_TRUE(next.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kWelcome));
  ASSERT_TRUE(next.SendFrame("SYST"));
  ASSERT_TRUE(next.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kSyst));
}

TEST_F(CommandServerTest, ConnectionsBeforeLoginMakeRoomForAnAddressThatHoldsFewer) {
  Start(true);
  server_->SetLoginLimits(std::chrono::seconds(30), 8);
  server_->SetBeforeLoginLimit(3);
  std::vector<std::unique_ptr<TestPeer>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<TestPeer>(server_->port(), 0, "127.0.0.2"));
    std::string got;
    ASSERT_TRUE(busy.back()->ReadPlainReply(&got));
  }
  // All three places are taken; one from an address that holds none takes
  // the place of the oldest of the three.
  TestPeer other(server_->port(), 0, "127.0.0.3");
  std::string got;
  ASSERT_TRUE(other.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kWelcome));
  EXPECT_TRUE(busy[0]->SeesClose());
  EXPECT_EQ(Ask(busy[1].get(), "SYST"), PlainReply(kSyst));
  EXPECT_EQ(Ask(busy[2].get(), "SYST"), PlainReply(kSyst));
  // Now neither address holds more than the other would after a swap: the
  // next one is refused, whichever address it comes from.
  TestPeer again(server_->port(), 0, "127.0.0.2");
  EXPECT_TRUE(again.SeesReset());
  TestPeer third(server_->port(), 0, "127.0.0.3");
  EXPECT_TRUE(third.SeesReset());
  EXPECT_EQ(Ask(&other, "SYST"), PlainReply(kSyst));
}

TEST_F(CommandServerTest, AFullTableMakesRoomForAnAddressThatHoldsFewerBeforeLogin) {
  Start(true, 4);
  server_->SetLoginLimits(std::chrono::seconds(30), 8);
  std::vector<std::unique_ptr<TestPeer>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<TestPeer>(server_->port(), 0, "127.0.0.2"));
    std::string got;
    ASSERT_TRUE(busy.back()->ReadPlainReply(&got));
  }
  ASSERT_EQ(Used(), 4);
  TestPeer other(server_->port(), 0, "127.0.0.3");
  std::string got;
  ASSERT_TRUE(other.ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(kWelcome));
  EXPECT_TRUE(busy[0]->SeesClose());
  // The busy address cannot take it back: the table is full as before.
  TestPeer again(server_->port(), 0, "127.0.0.2");
  EXPECT_TRUE(again.SeesReset());
  EXPECT_EQ(Ask(&other, "SYST"), PlainReply(kSyst));
}

TEST_F(CommandServerTest, CloseAfterSendDeliversTheLastReplyThenEndsTheStream) {
  Start(true);
  auto peer = ConnectPlain();
  CLIENT_DATA* client = server_->FindClient(0);
  ASSERT_NE(client, nullptr);
  std::string big(20000, 'q');
  // The long reply makes it likely that something is still queued when the close is asked for.
  ASSERT_TRUE(server_->SendReply(client, server_->FormatReply("%s", big.c_str())));
  ASSERT_TRUE(server_->SendReply(client, server_->FormatReply("bye")));
  server_->CloseClientAfterSend(client);
  // Once the close has been asked for, new replies are refused, while the two queued before it are
  // still sent.
  EXPECT_FALSE(server_->SendReply(client, server_->FormatReply("too late")));
  std::string got;
  ASSERT_TRUE(peer->ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply(big));
  ASSERT_TRUE(peer->ReadPlainReply(&got));
  EXPECT_EQ(got, PlainReply("bye"));
  // Then an orderly end of stream, not a reset.
  EXPECT_EQ(peer->RecvOne(), 0);
}

}  // namespace
}  // namespace strova
