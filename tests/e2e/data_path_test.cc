// The data paths of the real strova2d as a client meets them, over classic
// data connections and over the data servers, in encoded and plain mode:
// PASV and PORT, the session id, and whole listings, downloads and uploads
// through the project's own client library.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/command_client.h"
#include "client/data_connection.h"
#include "client/frame_socket.h"
#include "client/transfer_client.h"
#include "net/ip_info.h"
#include "tests/e2e/free_port.h"
#include "tests/e2e/loopback_connect.h"
#include "tests/e2e/test_server.h"
#include "tests/e2e/transfer_fixture.h"
#include "wire/cipher_process.h"
#include "wire/packet_buffer.h"

namespace strova::e2e {
namespace {

// Reads exactly n bytes from fd; false when the connection ended first.
bool ReadExactFrom(int fd, size_t n, std::string* out) {
  out->clear();
  char buf[65536];
  while (out->size() < n) {
    ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out->size()), 0);
    if (got <= 0) return false;
    out->append(buf, static_cast<size_t>(got));
  }
  return true;
}

class DataPathTest : public TransferTest {
 protected:
  // The member "ann" with D on the root of an empty home directory.
  void StartServer(TestServerOptions options, const std::string& custom_address = "") {
    CreateServer(options);
    AddMember(1, "ann", "pw");
    Grant(1, "/", "D");
    if (!custom_address.empty()) {
      m_server->instance().SetString(kServiceKey, "Custom PASV address", custom_address);
    }
    Launch();
  }

  std::unique_ptr<CCommandClient> Connect(bool login = true) {
    std::unique_ptr<CCommandClient> client = TransferTest::Connect();
    if (login) {
      EXPECT_EQ(Ask(client.get(), "USER ann"), "331 Password required for ann");
      EXPECT_EQ(Ask(client.get(), "PASS pw"), "230 User successfully logged in. (\"/\" : D)");
    }
    return client;
  }

  PasvReply Pasv(CCommandClient* client, std::string* text = nullptr) {
    PasvReply pasv;
    std::string reply = Ask(client, "PASV");
    EXPECT_TRUE(ParsePasvReply(reply, &pasv)) << reply;
    if (text != nullptr) *text = reply;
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
  // The same on a connection made by hand (fd, see ConnectFrom).
  std::string NameSessionId(int fd, const std::string& id) {
    std::string token = CCipherProcess::GetInstance()->EncodeText(id);
    std::string message = EncodeLengthField(token.size()) + token;
    if (send(fd, message.data(), message.size(), 0) != static_cast<ssize_t>(message.size())) return std::string();
    std::string header, payload;
    uint64_t length = 0;
    if (!ReadExactFrom(fd, kLengthFieldSize, &header)) return std::string();
    CMemReader(header.data()).ReadInt64(&length);
    if (length > kMaxFramePayload || !ReadExactFrom(fd, length, &payload)) return std::string();
    std::string text(payload.c_str());
    return plain() ? text.substr(0, text.find("\r\n")) : CCipherProcess::GetInstance()->DecodeText(text);
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, DataPathTest, ::testing::ValuesIn(kAllPaths), PathName);

// A sink or source that runs `call` once, when its first MiB has moved: the
// moment a transfer is in full flow, with far more to come than the
// sockets' buffers hold.
class FirstMiBCall {
 public:
  explicit FirstMiBCall(std::function<void()> call) : m_Call(std::move(call)) {}
  void Moved(size_t n) {
    m_nMoved += n;
    if (m_Call && m_nMoved >= (1u << 20)) std::exchange(m_Call, nullptr)();
  }

 private:
  uint64_t m_nMoved = 0;
  std::function<void()> m_Call;
};

class FirstMiBSink : public CDataSink {
 public:
  FirstMiBSink(std::string* out, std::function<void()> call) : m_sink(out), m_call(std::move(call)) {}
  bool Write(const char* data, size_t n) override {
    m_call.Moved(n);
    return m_sink.Write(data, n);
  }

 private:
  CStringSink m_sink;
  FirstMiBCall m_call;
};

class FirstMiBSource : public CDataSource {
 public:
  FirstMiBSource(std::string_view bytes, std::function<void()> call) : m_source(bytes), m_call(std::move(call)) {}
  uint64_t Size() const override { return m_source.Size(); }
  bool Read(char* buf, size_t n, size_t* got) override {
    m_call.Moved(n);
    return m_source.Read(buf, n, got);
  }

 private:
  CStringSource m_source;
  FirstMiBCall m_call;
};

TEST_P(DataPathTest, PortAcceptsSixFieldsAndNeverConnects) {
  StartServer(Options());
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

TEST_P(DataPathTest, PasvAnnouncesTheHostAddressOrTheCustomOne) {
  StartServer(Options(), "192.0.2.7");
  auto client = Connect();
  std::string text;
  PasvReply pasv = Pasv(client.get(), &text);
  EXPECT_EQ(pasv.host, "192.0.2.7");
  EXPECT_EQ(pasv.data_server(), !classic()) << text;
  // Without the setting: the host's own address, never a loopback one when
  // the host has another.
  m_server.reset();
  StartServer(Options());
  client = Connect();
  pasv = Pasv(client.get());
  EXPECT_EQ(pasv.host, GetLocalIPAddress());
}

// The first port of the default range: 55100 = 215 * 256 + 60. One case
// only, since the port is fixed.
TEST_P(DataPathTest, PasvSplitsThePortIntoItsTwoBytes) {
  if (!classic() || !plain()) GTEST_SKIP() << "one case of the fixed port";
  if (!PortIsFree(55100)) GTEST_SKIP() << "port 55100 is in use here";
  TestServerOptions options = Options();
  options.pasv_min_port = 55100;
  options.pasv_port_count = 1;
  StartServer(options);
  auto client = Connect();
  std::string text;
  Pasv(client.get(), &text);
  EXPECT_NE(text.find(",215,60)"), std::string::npos) << text;
}

TEST_P(DataPathTest, DataServerPasvNamesTheHighestFreePortAndAnId) {
  if (classic()) GTEST_SKIP() << "data servers only";
  StartServer(Options());
  auto first = Connect();
  auto second = Connect();
  PasvReply a = Pasv(first.get());
  PasvReply b = Pasv(second.get());
  EXPECT_EQ(a.port, m_server->pasv_max_port());
  EXPECT_EQ(b.port, a.port);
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

TEST_P(DataPathTest, ClassicPasvTakesThePoolsPortsAndReusesAFreedOne) {
  if (!classic()) GTEST_SKIP() << "classic data connections only";
  TestServerOptions options = Options();
  options.pasv_port_count = 10;
  StartServer(options);
  std::vector<std::unique_ptr<CCommandClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(Connect());
    EXPECT_EQ(Pasv(clients.back().get()).port, m_server->pasv_min_port() + i);
  }
  auto eleventh = Connect();
  EXPECT_EQ(Ask(eleventh.get(), "PASV"), "421 Failed to create socket. (6)");
  // A second PASV of one client gives its port back first; the one freed
  // by a client that leaves is the next one taken.
  EXPECT_EQ(Pasv(clients[3].get()).port, m_server->pasv_min_port() + 3);
  clients[5].reset();
  ASSERT_TRUE(m_server->WaitForLog("UsePort = " + std::to_string(m_server->pasv_min_port() + 5)));
  // The port returns once the channel's thread has ended, just after that line.
  std::string reply;
  for (int i = 0; i < 100; ++i) {
    reply = Ask(eleventh.get(), "PASV");
    if (reply.rfind("227 ", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  PasvReply pasv;
  ASSERT_TRUE(ParsePasvReply(reply, &pasv)) << reply;
  EXPECT_EQ(pasv.port, m_server->pasv_min_port() + 5);
}

TEST_P(DataPathTest, ClassicRefusesADataConnectionFromAnotherAddress) {
  if (!classic()) GTEST_SKIP() << "classic data connections only";
  StartServer(Options());
  auto client = Connect();
  WriteFile("a.txt", "contents");
  PasvReply pasv = Pasv(client.get());
  // Another address (any of 127/8 reaches the server) is closed unused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(pasv.port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  char c;
  EXPECT_LE(recv(fd, &c, 1, 0), 0);
  close(fd);
  // The client's own transfer still works.
  std::string bytes;
  TransferResult result = Retrieve(client.get(), "a.txt", &bytes);
  EXPECT_TRUE(result.succeeded()) << result.closing.text;
  EXPECT_EQ(bytes, "contents");
}

// One PASV serves one transfer: the first data connection that names the id
// owns it, and every later one, whenever it comes, gets "FAIL" and the end
// of its connection while the owner's transfer goes on byte for byte.
TEST_P(DataPathTest, AnIdInUseIsRefusedToEveryLaterConnection) {
  if (classic()) GTEST_SKIP() << "data servers only";
  StartServer(Options());
  const std::string content = Pattern(64 << 20, 7);
  WriteFile("big.bin", content);
  const std::string upload = Pattern(16 << 20, 8);
  auto client = Connect();
  enum Moment { kBeforeRetr, kMidDownload, kMidUpload };
  const char* const kMoments[] = {"before RETR", "in the middle of a download", "in the middle of an upload"};
  for (Moment moment : {kBeforeRetr, kMidDownload, kMidUpload}) {
    SCOPED_TRACE(kMoments[moment]);
    PasvReply pasv = Pasv(client.get());
    bool second_refused = false;
    auto second = [&] {
      CFrameSocket other;
      second_refused = NameSessionId(pasv.port, pasv.session_id, &other) == "FAIL";
      EXPECT_TRUE(other.WaitPeerClosed(10000));
    };
    CDataConnection data(client.get(), pasv);
    ASSERT_TRUE(data.Connect()) << data.last_error();
    if (moment == kBeforeRetr) {
      ASSERT_TRUE(data.OpenSession()) << data.last_error();
      second();
    }
    CommandReply reply;
    ASSERT_TRUE(client->Command(moment == kMidUpload ? "STOR up.bin" : "RETR big.bin", &reply));
    ASSERT_EQ(reply.code, 150) << reply.text;
    if (moment != kBeforeRetr) {
      ASSERT_TRUE(data.OpenSession()) << data.last_error();
    }
    std::string got;
    bool whole;
    if (moment == kMidUpload) {
      FirstMiBSource source(upload, second);
      whole = data.SendFile(&source);
    } else {
      FirstMiBSink sink(&got, moment == kMidDownload ? second : std::function<void()>());
      whole = data.ReceiveFile(&sink);
    }
    EXPECT_TRUE(whole) << data.last_error();
    data.Close();
    EXPECT_TRUE(second_refused);
    ASSERT_TRUE(client->ReadReply(&reply));
    EXPECT_EQ(reply.text, "226 Transfer complete.");
    if (moment == kMidUpload) {
      EXPECT_TRUE(ReadFile("up.bin") == upload);
    } else {
      EXPECT_TRUE(got == content) << got.size() << " bytes";
    }
  }
  // Each refusal names the address of the connection refused and the
  // owner's.
  EXPECT_TRUE(m_server->WaitForLog("Session ID in use", 3)) << m_server->Log();
  EXPECT_TRUE(m_server->WaitForLog("Client IP = 127.0.0.1:"));
  EXPECT_TRUE(m_server->WaitForLog("Owner IP = 127.0.0.1:"));
}

// A data connection must come from the command connection's address, as on
// the classic path: one from another address that names the right id gets
// "FAIL", and the id stays the member's.
TEST_P(DataPathTest, ADataSessionFromAnotherAddressIsRefused) {
  if (classic()) GTEST_SKIP() << "data servers only; the classic case is above";
  StartServer(Options());
  WriteFile("a.txt", "contents");
  auto client = Connect();
  PasvReply pasv = Pasv(client.get());
  int fd = ConnectFrom("127.0.0.2", pasv.port);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(NameSessionId(fd, pasv.session_id), "FAIL");
  char c;
  EXPECT_LE(recv(fd, &c, 1, 0), 0);
  close(fd);
  EXPECT_TRUE(m_server->WaitForLog("Data connection refused: ClientID = ann, Client IP = 127.0.0.2, "
                                   "Command IP = 127.0.0.1"));
  // The member's own connection still owns the id.
  CDataConnection data(client.get(), pasv);
  ASSERT_TRUE(data.Connect()) << data.last_error();
  CommandReply reply;
  ASSERT_TRUE(client->Command("RETR a.txt", &reply));
  ASSERT_EQ(reply.code, 150) << reply.text;
  ASSERT_TRUE(data.OpenSession()) << data.last_error();
  std::string got;
  CStringSink sink(&got);
  EXPECT_TRUE(data.ReceiveFile(&sink)) << data.last_error();
  data.Close();
  ASSERT_TRUE(client->ReadReply(&reply));
  EXPECT_EQ(reply.text, "226 Transfer complete.");
  EXPECT_EQ(got, "contents");
}

// "Data connection peer check" 0 lets a data connection come from any
// address, on both paths.
TEST_P(DataPathTest, WithoutThePeerCheckADataConnectionMayComeFromAnotherAddress) {
  CreateServer(Options());
  AddMember(1, "ann", "pw");
  Grant(1, "/", "D");
  m_server->instance().SetDword(kServiceKey, "Data connection peer check", 0);
  Launch();
  WriteFile("a.txt", "contents");
  auto client = Connect();
  PasvReply pasv = Pasv(client.get());
  int fd = ConnectFrom("127.0.0.2", pasv.port);
  ASSERT_GE(fd, 0) << strerror(errno);
  std::string expected = "contents";
  if (!classic()) {
    EXPECT_EQ(NameSessionId(fd, pasv.session_id), "SUCCESS");
  }
  CommandReply reply;
  ASSERT_TRUE(client->Command("RETR a.txt", &reply));
  ASSERT_EQ(reply.code, 150) << reply.text;
  // The length header, but on the plain classic path, then the bytes.
  if (!classic() || !plain()) expected = EncodeLengthField(expected.size()) + expected;
  std::string got;
  EXPECT_TRUE(ReadExactFrom(fd, expected.size(), &got));
  EXPECT_EQ(got, expected);
  close(fd);
  ASSERT_TRUE(client->ReadReply(&reply));
  EXPECT_EQ(reply.text, "226 Transfer complete.");
}

TEST_P(DataPathTest, UploadsAndDownloadsRoundTrip) {
  StartServer(Options());
  auto client = Connect();
  const std::string content = Pattern(3 << 20, 1);
  TransferResult stored = Store(client.get(), "big.bin", content);
  EXPECT_EQ(stored.closing.text, "226 Transfer complete.");
  EXPECT_TRUE(ReadFile("big.bin") == content);
  std::string bytes;
  TransferResult got = Retrieve(client.get(), "big.bin", &bytes);
  EXPECT_TRUE(got.succeeded()) << got.closing.text;
  EXPECT_TRUE(bytes == content);
}

TEST_P(DataPathTest, EmptyFilesBothWays) {
  StartServer(Options());
  auto client = Connect();
  WriteFile("old.txt", "replaced by nothing");
  TransferResult stored = Store(client.get(), "old.txt", "");
  EXPECT_EQ(stored.closing.text, "226 Transfer complete.");
  EXPECT_EQ(ReadFile("old.txt"), "");
  std::string bytes = "x";
  bytes.clear();
  TransferResult got = Retrieve(client.get(), "old.txt", &bytes);
  EXPECT_TRUE(got.succeeded()) << got.closing.text;
  EXPECT_EQ(bytes, "");
}

// REST applies to the next download only.
TEST_P(DataPathTest, RestartOffsetsAndAppends) {
  StartServer(Options());
  auto client = Connect();
  const std::string content = Pattern(5000, 2);
  WriteFile("r.bin", content);
  std::string bytes;
  TransferResult first = Retrieve(client.get(), "r.bin", &bytes, 100);
  EXPECT_TRUE(first.succeeded()) << first.closing.text;
  EXPECT_TRUE(bytes == content.substr(100));
  bytes.clear();
  TransferResult second = Retrieve(client.get(), "r.bin", &bytes);
  EXPECT_TRUE(second.succeeded()) << second.closing.text;
  EXPECT_TRUE(bytes == content);

  TransferResult created = Store(client.get(), "new.log", Pattern(300, 3), true);
  EXPECT_EQ(created.preliminary.text,
            "150 Opening data channel for file transfer, restarting at offset 0");
  EXPECT_EQ(created.closing.text, "226 Transfer complete.");
  EXPECT_EQ(ReadFile("new.log"), Pattern(300, 3));
  WriteFile("five.log", Pattern(500, 4));
  TransferResult appended = Store(client.get(), "five.log", Pattern(500, 5), true);
  EXPECT_EQ(appended.preliminary.text,
            "150 Opening data channel for file transfer, restarting at offset 500");
  EXPECT_EQ(appended.closing.text, "226 Transfer complete.");
  EXPECT_EQ(ReadFile("five.log"), Pattern(500, 4) + Pattern(500, 5));
}

TEST_P(DataPathTest, AListingOfAThousandEntries) {
  StartServer(Options());
  for (int i = 0; i < 1000; ++i) WriteFile("file" + std::to_string(1000 + i) + ".txt", "x");
  auto client = Connect();
  CTransferClient transfers(client.get());
  TransferResult result;
  ASSERT_TRUE(transfers.List("LIST", "", &result)) << transfers.last_error();
  EXPECT_EQ(result.closing.text, "226 LIST command successful.");
  ASSERT_EQ(result.lines.size(), 1000u);
  EXPECT_NE(result.lines.front().find("file1000.txt"), std::string::npos) << result.lines.front();
  EXPECT_NE(result.lines.back().find("file1999.txt"), std::string::npos) << result.lines.back();
}

// A download the client abandons is never answered "226".
TEST_P(DataPathTest, AnAbandonedDownloadIsNotReportedComplete) {
  StartServer(Options());
  WriteFile("huge.bin", Pattern(32 << 20, 6));
  auto client = Connect();
  PasvReply pasv = Pasv(client.get());
  CDataConnection data(client.get(), pasv);
  ASSERT_TRUE(data.Connect()) << data.last_error();
  CommandReply reply;
  ASSERT_TRUE(client->Command("RETR huge.bin", &reply));
  ASSERT_EQ(reply.code, 150) << reply.text;
  if (!classic()) {
    ASSERT_TRUE(data.OpenSession()) << data.last_error();
  }
  std::string some;
  CFrameSocket& socket = data.socket();
  ASSERT_TRUE(socket.ReadExact(100000, &some));
  socket.Reset();
  // The closing reply, if any, is not a success; the channel is usable.
  std::string next = Ask(client.get(), "PWD");
  if (next.rfind("426", 0) == 0) next = Ask(client.get(), "PWD");
  EXPECT_EQ(next, "257 \"/\" is current directory.");
}

}  // namespace
}  // namespace strova::e2e
