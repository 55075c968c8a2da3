// The client's data connections and whole transfers against a scripted server
// on loopback: a thread that plays the command channel and the server's side
// of each data path (classic, data server) in each channel mode (encoded,
// plain) byte for byte, with the server's own length-header writer and
// cipher. Listings, downloads with a restart, uploads and appends, empty
// files, a refused session id, a PASV reply naming another address, and data
// connections the server cuts short.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/command_client.h"
#include "client/data_connection.h"
#include "client/transfer_client.h"
#include "client/transfer_stream.h"
#include "tests/support/temp_dir.h"
#include "wire/cipher_process.h"
#include "wire/packet_buffer.h"

namespace strova {
namespace {

constexpr char kSessionId[] = "9F1C2B3A4D5E6F708192A3B4C5D6E7F8";
constexpr char kOpening[] = "150 Opening BINARY mode data connection for file transfer.";
constexpr char kComplete[] = "226 Transfer complete.";
constexpr char kAborted[] = "426 Connection closed; transfer aborted. (9)";
// How long a scripted peer waits for the client before it gives up, so a
// client that stops talking fails the test instead of hanging it.
constexpr int kPeerWaitSeconds = 20;

std::string Header(uint64_t length) {
  char bytes[kPacketHeaderSize];
  CMemWriter writer(bytes, sizeof bytes);
  writer.WriteInt64(length);
  return std::string(bytes, sizeof bytes);
}

uint64_t ReadHeader(const std::string& bytes) {
  uint64_t value = 0;
  CMemReader(bytes.data()).ReadInt64(&value);
  return value;
}

std::string Encode(const std::string& text) { return CCipherProcess::GetInstance()->EncodeText(text); }

// Bytes that differ from block to block, so a shifted or repeated block shows.
std::string Pattern(size_t n, size_t from = 0) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(((from + i) * 7 + (from + i) / 251) & 0xFF);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buf[65536];
  ssize_t n;
  while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  if (fd >= 0) close(fd);
  return out;
}

// An upload source of any size that holds nothing in memory.
class PatternSource : public CDataSource {
 public:
  explicit PatternSource(uint64_t size) : m_nSize(size) {}
  uint64_t Size() const override { return m_nSize; }
  bool Read(char* buf, size_t n, size_t* got) override {
    *got = static_cast<size_t>(std::min<uint64_t>(n, m_nSize - m_nRead));
    memset(buf, 'x', *got);
    m_nRead += *got;
    return true;
  }

 private:
  uint64_t m_nSize;
  uint64_t m_nRead = 0;
};

// One connection of the scripted server, blocking, with deadlines.
class Conn {
 public:
  explicit Conn(int fd = -1) : m_fd(fd) {
    if (m_fd < 0) return;
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{kPeerWaitSeconds, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  Conn(Conn&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Conn& operator=(Conn&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  ~Conn() { Close(); }

  bool is_open() const { return m_fd >= 0; }
  int fd() const { return m_fd; }

  void Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        ADD_FAILURE() << "scripted peer: send failed: " << strerror(errno);
        return;
      }
      sent += static_cast<size_t>(n);
    }
  }
  // Exactly n bytes, or fewer when the client closed first.
  std::string Receive(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = recv(m_fd, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }
  // Everything until the client closes its sending side.
  std::string ReceiveToEnd() {
    std::string out;
    char chunk[65536];
    for (;;) {
      ssize_t r = recv(m_fd, chunk, sizeof chunk, 0);
      if (r <= 0) {
        if (r < 0) ADD_FAILURE() << "scripted peer: the client did not close: " << strerror(errno);
        return out;
      }
      out.append(chunk, static_cast<size_t>(r));
    }
  }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  // Closes with a reset, as the service closes its sockets.
  void Reset() {
    if (m_fd < 0) return;
    linger lg{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    Close();
  }

 private:
  int m_fd;
};

// A listening socket on one loopback address and a free port.
class Listener {
 public:
  explicit Listener(const char* address) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &addr.sin_addr);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << address;
    listen(m_fd, 4);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_nPort = ntohs(addr.sin_port);
    timeval tv{kPeerWaitSeconds, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Listener() { close(m_fd); }
  uint16_t port() const { return m_nPort; }
  Conn Accept() {
    int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) ADD_FAILURE() << "scripted peer: no connection came: " << strerror(errno);
    return Conn(fd);
  }

 private:
  int m_fd = -1;
  uint16_t m_nPort = 0;
};

enum class Path { kClassic, kDataServer };

struct Setup {
  const char* name;
  Path path;
  ChannelMode mode;
};

// The server's side of one client: the command connection and the data
// listener, both on `address`, and the steps of each data path as the
// service takes them. The script runs on its own thread.
class ScriptedServer {
 public:
  ScriptedServer(Setup setup, const char* address)
      : m_setup(setup), m_command_listener(address), m_data_listener(address) {}
  ~ScriptedServer() { Join(); }

  uint16_t port() const { return m_command_listener.port(); }
  bool encoded() const { return m_setup.mode == ChannelMode::kEncoded; }
  bool data_server() const { return m_setup.path == Path::kDataServer; }

  // Accepts the command connection, greets it, then runs script.
  void Start(std::function<void(ScriptedServer&)> script) {
    m_thread = std::thread([this, script = std::move(script)] {
      m_command = m_command_listener.Accept();
      if (!m_command.is_open()) return;
      Reply("220 Welcome to strova");
      script(*this);
    });
  }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }

  // The next command line, decoded.
  std::string ReadCommand() {
    std::string header = m_command.Receive(kPacketHeaderSize);
    if (header.size() < kPacketHeaderSize) return "(closed)";
    std::string payload = m_command.Receive(ReadHeader(header));
    if (encoded()) return CCipherProcess::GetInstance()->DecodeText(payload);
    EXPECT_TRUE(payload.ends_with("\r\n")) << payload;
    return payload.substr(0, payload.size() - 2);
  }
  void ExpectCommand(const std::string& line) { EXPECT_EQ(ReadCommand(), line); }

  // A reply as the reply formatter writes it.
  std::string Formatted(const std::string& text) {
    return encoded() ? Encode(text) : text + "\r\n";
  }
  void Reply(const std::string& text) {
    if (encoded()) {
      std::string token = Encode(text);
      m_command.Send(Header(token.size()) + token);
    } else {
      m_command.Send(text + "\r\n" + std::string(1, '\0'));
    }
  }
  void ExpectAndReply(const std::string& line, const std::string& reply) {
    ExpectCommand(line);
    Reply(reply);
  }

  // Reads PASV and answers it in the path's form, naming `announced`.
  void AnswerPasv(const std::string& announced = "127,0,0,1") {
    ExpectCommand("PASV");
    const uint16_t port = m_data_listener.port();
    std::string reply = "227 Entering Passive Mode (" + announced + "," +
                        std::to_string(port / 256) + "," + std::to_string(port % 256) + ")";
    if (data_server()) reply += std::string(" (") + kSessionId + ")";
    Reply(reply);
  }

  // The data connection; on the data-server path after its session id was
  // read and answered "SUCCESS" (or "FAIL", after which it is closed).
  Conn AcceptData(bool accept_id = true) {
    Conn data = m_data_listener.Accept();
    if (!data_server() || !data.is_open()) return data;
    std::string header = data.Receive(kPacketHeaderSize);
    EXPECT_EQ(header.size(), kPacketHeaderSize);
    EXPECT_EQ(data.Receive(ReadHeader(header)), Encode(kSessionId));
    std::string answer = Formatted(accept_id ? "SUCCESS" : "FAIL") + std::string(1, '\0');
    data.Send(Header(answer.size()) + answer);
    if (!accept_id) data.Reset();
    return data;
  }

  // The listing lines as the path and mode carry them, "LIST_END" last in
  // encoded mode. An empty plain listing on the data-server path is closed
  // at once, as the service does with an empty queue.
  void SendLines(Conn& data, std::vector<std::string> lines) {
    if (encoded()) lines.push_back("LIST_END");
    std::string wire;
    for (const std::string& line : lines) {
      std::string record = Formatted(line) + std::string(1, '\0');
      wire += (encoded() || data_server()) ? Header(record.size()) + record : record;
    }
    data.Send(wire);
    if (lines.empty() && data_server()) data.Reset();
  }

  // A download as the path and mode carry it. The data server sends no
  // header when nothing is to be sent, only the close.
  void SendFile(Conn& data, const std::string& bytes) {
    if (data_server() && bytes.empty()) {
      data.Reset();
      return;
    }
    data.Send(encoded() || data_server() ? Header(bytes.size()) + bytes : bytes);
  }

  // An upload as the path and mode carry it: its header's count, or all
  // until the client closes.
  std::string ReceiveUpload(Conn& data) {
    if (!encoded() && !data_server()) return data.ReceiveToEnd();
    std::string header = data.Receive(kPacketHeaderSize);
    EXPECT_EQ(header.size(), kPacketHeaderSize);
    return data.Receive(ReadHeader(header));
  }

  // Ends a transfer: the closing reply, then the data connection closed as
  // the path does it: the classic channel at once, a data-server session
  // once the client has closed its side. (Closed gracefully: a reset could
  // drop bytes the client has not yet been sent.)
  void Finish(Conn& data, const std::string& closing) {
    Reply(closing);
    if (data_server() && data.is_open()) {
      EXPECT_EQ(data.ReceiveToEnd(), "");
    }
    data.Close();
  }

  // Data connection steps in the order of the path: classic connections
  // come right after PASV, data-server connections after the 150 reply.
  Conn AcceptIfClassic() { return data_server() ? Conn() : AcceptData(); }
  void AcceptIfDataServer(Conn* data, bool accept_id = true) {
    if (data_server()) *data = AcceptData(accept_id);
  }

  // The command and its 150 reply, with the data connection of either path.
  Conn StartTransfer(const std::string& line, const std::string& preliminary = kOpening) {
    AnswerPasv();
    Conn data = AcceptIfClassic();
    ExpectAndReply(line, preliminary);
    AcceptIfDataServer(&data);
    return data;
  }

 private:
  Setup m_setup;
  Listener m_command_listener;
  Listener m_data_listener;
  Conn m_command;
  std::thread m_thread;
};

void PrintTo(const Setup& setup, std::ostream* os) { *os << setup.name; }

const Setup kSetups[] = {
    {"ClassicEncoded", Path::kClassic, ChannelMode::kEncoded},
    {"ClassicPlain", Path::kClassic, ChannelMode::kPlain},
    {"DataServerEncoded", Path::kDataServer, ChannelMode::kEncoded},
    {"DataServerPlain", Path::kDataServer, ChannelMode::kPlain},
};

class TransferClientTest : public ::testing::TestWithParam<Setup> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(CCipherProcess::GetInstance()->SetKey(FormatCipherKeyText("1357924680")));
  }

  // Starts the scripted server on `address` and connects the client to it.
  void Start(std::function<void(ScriptedServer&)> script, const char* address = "127.0.0.1") {
    m_server = std::make_unique<ScriptedServer>(GetParam(), address);
    m_server->Start(std::move(script));
    m_command = std::make_unique<CCommandClient>(GetParam().mode, kPeerWaitSeconds * 1000);
    ASSERT_TRUE(m_command->Connect(address, m_server->port())) << m_command->last_error();
    m_client = std::make_unique<CTransferClient>(m_command.get());
  }
  bool counted() const {
    return GetParam().path == Path::kDataServer || GetParam().mode == ChannelMode::kEncoded;
  }
  void TearDown() override {
    if (m_server) m_server->Join();
  }

  std::unique_ptr<ScriptedServer> m_server;
  std::unique_ptr<CCommandClient> m_command;
  std::unique_ptr<CTransferClient> m_client;
};

INSTANTIATE_TEST_SUITE_P(Paths, TransferClientTest, ::testing::ValuesIn(kSetups),
                         [](const auto& info) { return std::string(info.param.name); });

const std::vector<std::string> kLines = {
    "drwx------ s 1 ftp ftp              0 Mar 05 2024 14:07 Team",
    "-r-------- n 1 ftp ftp           1234 Mar 05 2024 09:30 r\xC3\xA9sum\xC3\xA9.txt",
};

// Twice: the server keeps the data connection until the client closes it
// (a data server's finished session), then closes it right after the lines.
TEST_P(TransferClientTest, ListingLinesArriveDecodedAndWhole) {
  Start([](ScriptedServer& s) {
    Conn data = s.StartTransfer("LTPN /Team");
    s.SendLines(data, kLines);
    s.Finish(data, "226 LTPN command successful.");
    data = s.StartTransfer("LTPN /Team");
    s.SendLines(data, kLines);
    data.Close();
    s.Reply("226 LTPN command successful.");
  });
  for (int round = 0; round < 2; ++round) {
    TransferResult result;
    ASSERT_TRUE(m_client->List("LTPN", "/Team", &result)) << round << ": " << m_client->last_error();
    EXPECT_EQ(result.pasv.data_server(), GetParam().path == Path::kDataServer);
    EXPECT_EQ(result.preliminary.text, kOpening);
    EXPECT_EQ(result.lines, kLines);
    EXPECT_EQ(result.list_end, GetParam().mode == ChannelMode::kEncoded);
    EXPECT_EQ(result.closing.text, "226 LTPN command successful.");
    EXPECT_TRUE(result.succeeded());
  }
}

// A line record must end in its zero byte, and an encoded listing in
// "LIST_END": a server that drops either is caught.
TEST_P(TransferClientTest, MalformedListingsAreErrors) {
  Start([](ScriptedServer& s) {
    Conn data = s.StartTransfer("LIST");
    const std::string record = s.Formatted(kLines[0]);
    data.Send(s.encoded() || s.data_server() ? Header(record.size()) + record : record);
    data.Close();
    s.Reply("226 LIST command successful.");
    if (!s.encoded()) return;
    data = s.StartTransfer("LIST");
    const std::string whole = s.Formatted(kLines[0]) + std::string(1, '\0');
    data.Send(Header(whole.size()) + whole);
    data.Close();
    s.Reply("226 LIST command successful.");
  });
  TransferResult result;
  EXPECT_FALSE(m_client->List("LIST", "", &result));
  EXPECT_FALSE(result.succeeded());
  EXPECT_EQ(result.closing.text, "226 LIST command successful.");
  if (GetParam().mode != ChannelMode::kEncoded) return;
  EXPECT_FALSE(m_client->List("LIST", "", &result));
  EXPECT_EQ(m_client->last_error(), "the server closed the data connection before LIST_END");
  EXPECT_FALSE(result.succeeded());
}

TEST_P(TransferClientTest, EmptyListings) {
  // An empty folder; then one the server cannot read, for which it queues
  // nothing, not even "LIST_END", and closes.
  Start([](ScriptedServer& s) {
    Conn data = s.StartTransfer("LIST");
    s.SendLines(data, {});
    s.Finish(data, "226 LIST command successful.");
    data = s.StartTransfer("LIST");
    data.Reset();
    s.Reply("226 LIST command successful.");
  });
  for (int round = 0; round < 2; ++round) {
    TransferResult result;
    ASSERT_TRUE(m_client->List("LIST", "", &result)) << round << ": " << m_client->last_error();
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(result.list_end, round == 0 && GetParam().mode == ChannelMode::kEncoded);
    EXPECT_TRUE(result.succeeded()) << round;
  }
}

TEST_P(TransferClientTest, DownloadWithRestartIntoAFile) {
  const std::string content = Pattern(100000);
  Start([&content](ScriptedServer& s) {
    s.ExpectAndReply("REST 40000", "350 Rest supported. Restarting at 40000");
    Conn data = s.StartTransfer("RETR /a/big.bin");
    s.SendFile(data, content.substr(40000));
    s.Finish(data, kComplete);
  });
  TempDir dir;
  int fd = open(dir.File("big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  CFdSink sink(fd);
  TransferResult result;
  ASSERT_TRUE(m_client->Retrieve("/a/big.bin", 40000, &sink, &result)) << m_client->last_error();
  close(fd);
  EXPECT_EQ(result.preliminary.text, kOpening);
  EXPECT_EQ(result.closing.text, kComplete);
  EXPECT_EQ(result.bytes, 60000u);
  EXPECT_TRUE(result.succeeded());

  EXPECT_TRUE(ReadFile(dir.File("big.bin")) == content.substr(40000)) << "the stored file differs";
}

TEST_P(TransferClientTest, UploadFromAFileThenAppend) {
  const std::string content = Pattern(200000);
  const std::string tail = Pattern(500, 7);
  std::string stored;
  std::string appended;
  Start([&](ScriptedServer& s) {
    Conn data = s.StartTransfer("STOR /up/new.bin");
    stored = s.ReceiveUpload(data);
    s.Finish(data, kComplete);
    data = s.StartTransfer("APPE /up/log.txt",
                           "150 Opening data channel for file transfer, restarting at offset 1000");
    appended = s.ReceiveUpload(data);
    s.Finish(data, kComplete);
  });
  TempDir dir;
  {
    int fd = open(dir.File("new.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(CFdSink(fd).Write(content.data(), content.size()));
    close(fd);
  }
  int fd = open(dir.File("new.bin").c_str(), O_RDONLY | O_CLOEXEC);
  CFdSource file(fd, content.size());
  TransferResult result;
  ASSERT_TRUE(m_client->Store("/up/new.bin", &file, &result)) << m_client->last_error();
  close(fd);
  EXPECT_EQ(result.bytes, content.size());
  EXPECT_TRUE(result.succeeded());

  CStringSource source(tail);
  ASSERT_TRUE(m_client->Append("/up/log.txt", &source, &result)) << m_client->last_error();
  EXPECT_EQ(result.preliminary.text,
            "150 Opening data channel for file transfer, restarting at offset 1000");
  EXPECT_EQ(result.closing.text, kComplete);
  EXPECT_TRUE(result.succeeded());
  m_server->Join();
  EXPECT_TRUE(stored == content) << "stored " << stored.size() << " bytes";
  EXPECT_EQ(appended, tail);
}

TEST_P(TransferClientTest, EmptyFileBothWays) {
  std::string stored = "unset";
  Start([&stored](ScriptedServer& s) {
    Conn data = s.StartTransfer("RETR /empty");
    s.SendFile(data, "");
    s.Finish(data, kComplete);
    data = s.StartTransfer("STOR /empty2");
    stored = s.ReceiveUpload(data);
    s.Finish(data, kComplete);
  });
  std::string received;
  CStringSink sink(&received);
  TransferResult result;
  ASSERT_TRUE(m_client->Retrieve("/empty", 0, &sink, &result)) << m_client->last_error();
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_TRUE(result.succeeded());
  CStringSource nothing("");
  ASSERT_TRUE(m_client->Store("/empty2", &nothing, &result)) << m_client->last_error();
  EXPECT_TRUE(result.succeeded());
  m_server->Join();
  EXPECT_EQ(received, "");
  EXPECT_EQ(stored, "");
}

// The address in the PASV reply is not used: everything listens on
// 127.0.0.3 only while the reply names 127.0.0.1, where nothing listens.
TEST_P(TransferClientTest, DataConnectionGoesToTheCommandConnectionsAddress) {
  Start(
      [](ScriptedServer& s) {
        s.AnswerPasv("127,0,0,1");
        Conn data = s.AcceptIfClassic();
        s.ExpectAndReply("LIST", kOpening);
        s.AcceptIfDataServer(&data);
        s.SendLines(data, kLines);
        s.Finish(data, "226 LIST command successful.");
      },
      "127.0.0.3");
  TransferResult result;
  ASSERT_TRUE(m_client->List("LIST", "", &result)) << m_client->last_error();
  EXPECT_EQ(result.pasv.host, "127.0.0.1");
  EXPECT_EQ(result.lines, kLines);
  EXPECT_TRUE(result.succeeded());
}

TEST_P(TransferClientTest, RefusalsEndTheExchangeWithTheirReply) {
  Start([](ScriptedServer& s) {
    s.ExpectAndReply("PASV", "421 Failed to create socket. (6)");
    s.AnswerPasv();
    Conn data = s.AcceptIfClassic();
    s.ExpectAndReply("RETR /missing", "550 File not found. (8)");
    // The client lets go of a classic connection it will not use.
    if (data.is_open()) {
      EXPECT_EQ(data.ReceiveToEnd(), "");
    }
    s.ExpectAndReply("REST 12a", "501 Bad parameter. Numeric value required. (10)");
  });
  std::string received;
  CStringSink sink(&received);
  TransferResult result;
  ASSERT_TRUE(m_client->Retrieve("/missing", 0, &sink, &result)) << m_client->last_error();
  EXPECT_EQ(result.closing.text, "421 Failed to create socket. (6)");
  EXPECT_FALSE(result.succeeded());
  ASSERT_TRUE(m_client->Retrieve("/missing", 0, &sink, &result)) << m_client->last_error();
  EXPECT_EQ(result.closing.text, "550 File not found. (8)");
  EXPECT_EQ(result.preliminary.code, 0);
  EXPECT_FALSE(result.succeeded());
  CommandReply reply;
  ASSERT_TRUE(m_command->Command("REST 12a", &reply));
  EXPECT_EQ(reply.code, 501);
}

// The server ends the stream early; where the wire carries a count the
// client reports the cut even when the server then says 226, as a data
// server does for every end of a transfer. The count is above 4 GiB.
TEST_P(TransferClientTest, CutDownloadIsNeverComplete) {
  const bool data_server = GetParam().path == Path::kDataServer;
  Start([data_server](ScriptedServer& s) {
    Conn data = s.StartTransfer("RETR /huge.iso");
    const std::string part = Pattern(100000);
    const bool counted = s.encoded() || s.data_server();
    data.Send(counted ? Header((uint64_t{1} << 32) + 5) + part : part);
    data.Close();
    s.Reply(data_server ? kComplete : kAborted);
  });
  std::string received;
  CStringSink sink(&received);
  TransferResult result;
  const bool ran = m_client->Retrieve("/huge.iso", 0, &sink, &result);
  EXPECT_EQ(result.bytes, 100000u);
  EXPECT_EQ(result.closing.text, data_server ? kComplete : kAborted);
  EXPECT_FALSE(result.succeeded());
  if (counted()) {
    EXPECT_FALSE(ran);
    EXPECT_FALSE(result.data_complete);
    EXPECT_NE(m_client->last_error().find("after 100000 of 4294967301 bytes"), std::string::npos)
        << m_client->last_error();
  } else {
    // No count on this path: only the closing reply tells.
    EXPECT_TRUE(ran) << m_client->last_error();
  }
}

// The server stops taking an upload larger than 4 GiB part-way; the client
// announced the whole size and reports the broken connection.
TEST_P(TransferClientTest, CutUploadIsReported) {
  const uint64_t size = (uint64_t{1} << 32) + 1;
  Start([size](ScriptedServer& s) {
    Conn data = s.StartTransfer("STOR /huge.iso");
    if (s.encoded() || s.data_server()) {
      EXPECT_EQ(ReadHeader(data.Receive(kPacketHeaderSize)), size);
    }
    EXPECT_EQ(data.Receive(1 << 20).size(), 1u << 20);
    data.Reset();
    s.Reply(kAborted);
  });
  PatternSource source(size);
  TransferResult result;
  EXPECT_FALSE(m_client->Store("/huge.iso", &source, &result));
  EXPECT_NE(m_client->last_error().find("of the upload"), std::string::npos)
      << m_client->last_error();
  EXPECT_FALSE(result.data_complete);
  EXPECT_LT(result.bytes, size);
  EXPECT_EQ(result.closing.text, kAborted);
}

class RefusedSessionTest : public TransferClientTest {};

INSTANTIATE_TEST_SUITE_P(DataServers, RefusedSessionTest,
                         ::testing::Values(kSetups[2], kSetups[3]),
                         [](const auto& info) { return std::string(info.param.name); });

// "FAIL": the data server closes, no closing reply follows, and the command
// connection goes on with the next reply in step.
TEST_P(RefusedSessionTest, FailIsReportedAndNoReplyIsAwaited) {
  Start([](ScriptedServer& s) {
    s.AnswerPasv();
    s.ExpectAndReply("RETR /a", kOpening);
    s.AcceptData(false);
    s.ExpectAndReply("NOOP", "200 NOOP command successful.");
  });
  std::string received;
  CStringSink sink(&received);
  TransferResult result;
  EXPECT_FALSE(m_client->Retrieve("/a", 0, &sink, &result));
  EXPECT_TRUE(result.session_refused);
  EXPECT_EQ(m_client->last_error(), "the data server refused the session id");
  EXPECT_EQ(result.closing.code, 0);
  CommandReply reply;
  ASSERT_TRUE(m_command->Command("NOOP", &reply)) << m_command->last_error();
  EXPECT_EQ(reply.text, "200 NOOP command successful.");
}

struct PasvCase {
  const char* text;
  bool ok;
  const char* host = "";
  uint16_t port = 0;
  const char* session_id = "";
};

TEST(ParsePasvReplyTest, BothFormsAndWhatIsRefused) {
  const PasvCase cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,215,60)", true, "127.0.0.1", 55100, ""},
      {"227 Entering Passive Mode (10,0,0,5,215,69) (9F1C2B3A4D5E6F708192A3B4C5D6E7F8)", true,
       "10.0.0.5", 55109, "9F1C2B3A4D5E6F708192A3B4C5D6E7F8"},
      {"227 Entering Passive Mode (10,0,0,5,0,21) (0123456789A)", true, "10.0.0.5", 21,
       "0123456789A"},
      // A server that could not find its own address names none.
      {"227 Entering Passive Mode (,215,60)", true, "", 55100, ""},
      {"227 Entering Passive Mode (,1,0) (0123456789AB)", true, "", 256, "0123456789AB"},
      {"227 Entering Passive Mode (10,0,0,5,215,69) (0123456789)", false},
      {"227 Entering Passive Mode (10,0,0,5,215,69) (9F1C2B3A4D5E6F708192A3B4C5D6E7F80)", false},
      {"227 Entering Passive Mode (10,0,0,5,215,69) (9f1c2b3a4d5e6f70)", false},
      {"227 Entering Passive Mode (10,0,0,5,215,69) ()", false},
      {"227 Entering Passive Mode (10,0,0,5,215,69)(9F1C2B3A4D5E6F70)", false},
      {"227 Entering Passive Mode (10,0,0,5,215,69) junk", false},
      {"227 Entering Passive Mode (10,0,0,5,256,0)", false},
      {"227 Entering Passive Mode (10,0,0,256,1,0)", false},
      {"227 Entering Passive Mode (10,0,0,5,0,0)", false},
      {"227 Entering Passive Mode (10,0,0,1,4)", false},
      {"227 Entering Passive Mode (10,0,0,1,4,1,)", false},
      {"227 Entering Passive Mode (10,0,0,1,4,1", false},
      {"227 Entering Passive Mode (1,215,60)", false},
      {"227 Entering Passive Mode (10,0,0,1,-4,1)", false},
      {"421 Failed to create socket. (6)", false},
  };
  for (const PasvCase& c : cases) {
    PasvReply pasv;
    ASSERT_EQ(ParsePasvReply(c.text, &pasv), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(pasv.host, c.host) << c.text;
    EXPECT_EQ(pasv.port, c.port) << c.text;
    EXPECT_EQ(pasv.session_id, c.session_id) << c.text;
    EXPECT_EQ(pasv.data_server(), *c.session_id != '\0') << c.text;
  }
}

}  // namespace
}  // namespace strova
