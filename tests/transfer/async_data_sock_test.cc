#include "transfer/async_data_sock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ftp/client_data.h"
#include "ftp/command_server.h"
#include "ftp/server_settings.h"
#include "net/loop_pool.h"
#include "platform/fault_injection_file_system.h"
#include "platform/instance.h"
#include "store/home_directory.h"
#include "tests/ftp/test_peer.h"
#include "tests/support/eventually.h"
#include "wire/cipher_process.h"
#include "wire/packet_buffer.h"
#include "transfer/pasv_port_pool.h"
#include "platform/scoped_fd.h"

namespace strova {
namespace {

const std::string kTransferComplete = "226 Transfer complete.";
const std::string kAborted = "426 Connection closed; transfer aborted. (9)";
const std::string kCantAccess = "450 Can't access file. (7)";
const std::string kSyst = "215 Windows emulated by  Brelvox's Strova2 Easy FTP Server.";

// A port nobody listens on right now.
int FreePort() {
  ScopedFd fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  socklen_t len = sizeof addr;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Bytes that differ from block to block, so that a repeated or skipped block
// shows.
// What PASV does in the classic mode: the client's earlier path ends, and a
// channel on port, if it starts, is the client's data path.
bool StartChannel(CLIENT_DATA* client, int port, CCommandServer* server, EventLoop* loop) {
  MutexLock lock(&client->m_csClient);
  client->OnCloseDataConnection();
  std::unique_ptr<CAsyncDataSock> channel = StartAsyncDataSock(client, port, server, loop);
  if (!channel) return false;
  client->SetDataPath(std::move(channel));
  return true;
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 30720) & 0xFF);
  return bytes;
}

std::string LengthHeader(uint64_t length) {
  char header[kPacketHeaderSize];
  CMemWriter(header, sizeof header).WriteInt64(length);
  return std::string(header, sizeof header);
}

// The client's end of a data connection: blocking, with a receive time-out
// so that missing bytes fail the test instead of hanging it.
class DataPeer {
 public:
  DataPeer(int port, const char* source, int receive_buffer = 0) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0) {
      setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    timeval tv{10, 0};
    setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    bind(m_fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_bConnected = connect(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool connected() const { return m_bConnected; }

  bool Send(const std::string& bytes) {
    return send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads exactly n bytes; false on end of stream, reset or time-out.
  bool ReadExact(size_t n, std::string* out) {
    out->clear();
    while (out->size() < n) {
      char buf[65536];
      ssize_t got = recv(m_fd.get(), buf, std::min(sizeof buf, n - out->size()), 0);
      if (got <= 0) return false;
      out->append(buf, got);
    }
    return true;
  }
  // Reads up to the end of stream, at most chunk bytes a receive: true for
  // an orderly end, false for a reset or time-out. *out gets what arrived
  // either way.
  bool ReadToEnd(std::string* out, size_t chunk = 65536) {
    out->clear();
    for (;;) {
      char buf[65536];
      ssize_t got = recv(m_fd.get(), buf, std::min(chunk, sizeof buf), 0);
      if (got == 0) return true;
      if (got < 0) return false;
      out->append(buf, got);
    }
  }
  // True when the server refused the connection: connect failed, or it was
  // closed or reset before any byte came.
  bool Refused() {
    if (!m_bConnected) return true;
    char c;
    ssize_t got = recv(m_fd.get(), &c, 1, 0);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  void ShutdownSend() { shutdown(m_fd.get(), SHUT_WR); }
  void Close() { m_fd.Close(); }

 private:
  ScopedFd m_fd;
  bool m_bConnected = false;
};

// A command server on an ephemeral port in the classic data mode, serving a
// home directory of the test's own through a file system that can be told to
// fail writes; one command connection from 127.0.0.1 whose record the tests
// drive directly, as the PASV and transfer handlers would.
class DataChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "strova_data_XXXXXX").string();
    m_strDir = mkdtemp(pattern.data());
    InitInstanceDirectory(m_strDir);
    setenv("HOME", m_strDir.c_str(), 1);
    m_strHome = m_strDir + "/home/";
    std::filesystem::create_directories(m_strHome);
    auto fs = std::make_unique<FaultInjectionFileSystem>(NewPosixFileSystem(m_strHome));
    m_pFs = fs.get();
    SetHomeFileSystem(std::move(fs));
    m_settings.strova2_data_server_type = 1;
    ASSERT_TRUE(CCipherProcess::GetInstance()->SetKey("      1234567890"));
    m_Loops.Start(2, "channel loop");
  }
  void TearDown() override {
    if (m_pServer) m_pServer->CloseServer();
    std::error_code ec;
    std::filesystem::remove_all(m_strDir, ec);
  }

  void Start(bool plain) {
    m_bPlain = plain;
    m_settings.qc_test_strova2_flag = plain ? 1 : 0;
    m_settings.qc_test_strova2_client_type = plain ? 1 : 0;
    m_pServer = std::make_unique<CCommandServer>(&m_settings);
    ASSERT_TRUE(m_pServer->StartServer(0, 4, 2));
    m_pCommand = std::make_unique<TestPeer>(m_pServer->port());
    ASSERT_EQ(Reply(), "220 Welcome to Brelvox's Strova2 Service.");
    ASSERT_TRUE(Eventually([&] { return (m_pClient = m_pServer->FindClient(0)) != nullptr; }));
  }

  // PASV: a channel on a free port, the only one of the pool. Another
  // connection of the machine may take the port before the channel binds
  // it: then the next free port is tried.
  int OpenChannel() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      int port = FreePort();
      if (port <= 0 || GetPasvPortPool().InitPasvPorts(port, port) != 1 ||
          GetPasvPortPool().AcquirePasvPort() != port) {
        continue;
      }
      if (StartChannel(m_pClient, port, m_pServer.get(), m_Loops.Next())) return port;
    }
    ADD_FAILURE() << "no data channel could be opened";
    return -1;
  }

  // The next reply on the command connection, as text.
  std::string Reply() {
    std::string got;
    if (m_bPlain) {
      if (!m_pCommand->ReadPlainReply(&got) || got.size() < 3) return "<no reply>";
      return got.substr(0, got.size() - 3);
    }
    if (!m_pCommand->ReadFrame(&got)) return "<no reply>";
    return CCipherProcess::GetInstance()->DecodeText(got);
  }
  // A command whose reply follows every reply queued before it: what comes
  // back first shows whether a transfer sent a reply of its own.
  std::string NextReplyAfterSyst() {
    EXPECT_TRUE(m_pCommand->SendFrame(m_bPlain ? "SYST" : CCipherProcess::GetInstance()->EncodeText("SYST")));
    return Reply();
  }
  bool ChannelGone() {
    return Eventually([&] { return !m_pClient->HasDataChannel(); });
  }

  // What the listing handlers do: every line queued, then the transfer.
  void StartListing(const std::vector<std::string>& texts) {
    MutexLock lock(&m_pClient->m_csClient);
    for (const std::string& text : texts) {
      LINE_RECORD line;
      std::memcpy(line.data, text.data(), text.size());
      line.data[text.size()] = '\0';
      line.length = static_cast<int32_t>(text.size()) + 1;
      m_pClient->AddLine(line);
    }
    m_pClient->StartTransfer(TRANSFERMODE_LIST);
  }
  void StartDownload(const std::string& name, int64_t restart_offset = 0) {
    MutexLock lock(&m_pClient->m_csClient);
    Transfer* transfer = m_pClient->transfer();
    transfer->SetRestartOffset(restart_offset);
    ASSERT_EQ(transfer->SendFileReady(m_strHome + name), 1);
    m_pClient->StartTransfer(TRANSFERMODE_SEND);
  }
  void StartUpload(const std::string& name, bool append) {
    MutexLock lock(&m_pClient->m_csClient);
    Transfer* transfer = m_pClient->transfer();
    ASSERT_EQ(append ? transfer->AppendFileReady(1, m_strHome + name) : transfer->RecvFileReady(1, m_strHome + name), 1);
    m_pClient->StartTransfer(TRANSFERMODE_RECEIVE);
  }

  void WriteHomeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(m_strHome + name, std::ios::binary) << bytes;
  }
  std::string ReadHomeFile(const std::string& name) {
    std::ifstream in(m_strHome + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string m_strDir;
  std::string m_strHome;
  FaultInjectionFileSystem* m_pFs = nullptr;
  bool m_bPlain = true;
  ServerSettings m_settings;
  // The channels' loops outlive the server, whose clients hold the channels.
  LoopPool m_Loops;
  std::unique_ptr<CCommandServer> m_pServer;
  std::unique_ptr<TestPeer> m_pCommand;
  CLIENT_DATA* m_pClient = nullptr;
};

TEST_F(DataChannelTest, EncodedListingQueuedBeforeTheConnectionFramesEveryLine) {
  Start(false);
  int port = OpenChannel();
  m_pClient->m_nCurrentCommand = m_pServer->CommandIdOf("LIST");
  // The lines wait for the client's connection.
  StartListing({"drw-rw-rw- 1 user group 0 Jan 01 00:00 Team", "-rw-rw-rw- 1 user group 10 a.txt",
                "LIST_END"});
  DataPeer data(port, "127.0.0.1");
  ASSERT_TRUE(data.connected());
  std::string got;
  ASSERT_TRUE(data.ReadToEnd(&got));
  std::string expected;
  for (std::string text : {"drw-rw-rw- 1 user group 0 Jan 01 00:00 Team",
                           "-rw-rw-rw- 1 user group 10 a.txt", "LIST_END"}) {
    expected += LengthHeader(text.size() + 1) + text + std::string(1, '\0');
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(Reply(), "226 LIST command successful.");
  EXPECT_TRUE(ChannelGone());
}

TEST_F(DataChannelTest, ALongEncodedListingGoesOnWhereTheSocketStopped) {
  Start(false);
  int port = OpenChannel();
  // Far more than the sockets hold, read in receives much smaller than the
  // server's sends: these stop part-way through lines and headers, and go on
  // with the next writability.
  std::vector<std::string> lines;
  std::string expected;
  for (int i = 0; i < 6000; ++i) {
    std::string text = std::to_string(i) + " " + std::string(1800 + i % 200, static_cast<char>('a' + i % 26));
    expected += LengthHeader(text.size() + 1) + text + std::string(1, '\0');
    lines.push_back(std::move(text));
  }
  DataPeer data(port, "127.0.0.1", 16384);
  ASSERT_TRUE(data.connected());
  StartListing(lines);
  std::string got;
  ASSERT_TRUE(data.ReadToEnd(&got, 100));
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(Reply(), "226 LTPN command successful.");
}

TEST_F(DataChannelTest, PlainListingTakesOnlyOneConnectionFromTheCommandConnectionsAddress) {
  Start(true);
  int port = OpenChannel();
  DataPeer stranger(port, "127.0.0.2");
  EXPECT_TRUE(stranger.Refused());
  DataPeer data(port, "127.0.0.1");
  ASSERT_TRUE(data.connected());
  // A second connection, even from the right address, is not taken.
  ASSERT_TRUE(Eventually([&] { return DataPeer(port, "127.0.0.1").Refused(); }));
  StartListing({"one", "two"});
  std::string got;
  ASSERT_TRUE(data.ReadToEnd(&got));
  EXPECT_EQ(got, std::string("one\0two\0", 8));
  // The current command is not LIST.
  EXPECT_EQ(Reply(), "226 LTPN command successful.");
  ASSERT_TRUE(ChannelGone());
  data.Close();
  // The freed port, its last connection just closed, serves the next PASV.
  EXPECT_EQ(GetPasvPortPool().AcquirePasvPort(), port);
  EXPECT_TRUE(StartChannel(m_pClient, port, m_pServer.get(), m_Loops.Next()));
  DataPeer again(port, "127.0.0.1");
  StartListing({"three"});
  ASSERT_TRUE(again.ReadToEnd(&got));
  EXPECT_EQ(got, std::string("three\0", 6));
  EXPECT_EQ(Reply(), "226 LTPN command successful.");
}

TEST_F(DataChannelTest, APortThatCannotBeBoundFailsAndReturnsToThePool) {
  Start(true);
  int port = FreePort();
  ScopedFd holder(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(bind(holder.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder.get(), 1), 0);
  ASSERT_EQ(GetPasvPortPool().InitPasvPorts(port, port), 1);
  ASSERT_EQ(GetPasvPortPool().AcquirePasvPort(), port);
  EXPECT_FALSE(StartChannel(m_pClient, port, m_pServer.get(), m_Loops.Next()));
  // The half-built channel is gone, and its port back, before PASV answers.
  EXPECT_FALSE(m_pClient->HasDataChannel());
  EXPECT_EQ(GetPasvPortPool().AcquirePasvPort(), port);
}

TEST_F(DataChannelTest, ASecondChannelClosesTheFirstAndItsPortFirst) {
  Start(true);
  int first = OpenChannel();
  int second = FreePort();
  ASSERT_NE(second, first);
  ASSERT_TRUE(StartChannel(m_pClient, second, m_pServer.get(), m_Loops.Next()));
  EXPECT_EQ(GetPasvPortPool().AcquirePasvPort(), first);
  EXPECT_TRUE(DataPeer(first, "127.0.0.1").Refused());
  DataPeer data(second, "127.0.0.1");
  ASSERT_TRUE(data.connected());
  StartListing({"only"});
  std::string got;
  ASSERT_TRUE(data.ReadToEnd(&got));
  EXPECT_EQ(got, std::string("only\0", 5));
  EXPECT_EQ(Reply(), "226 LTPN command successful.");
}

// A channel deleted while its download runs flat out, its turns following
// each other on the loop, is gone when the deletion returns: its port can
// be bound again at once, and the client's connection ends.
TEST_F(DataChannelTest, AChannelDeletedDuringItsDownloadIsGoneAtOnce) {
  Start(false);
  const size_t size = 64u << 20;
  WriteHomeFile("big.bin", std::string(size, 'b'));
  int port = OpenChannel();
  DataPeer data(port, "127.0.0.1");
  ASSERT_TRUE(data.connected());
  StartDownload("big.bin");
  std::string first;
  ASSERT_TRUE(data.ReadExact(1 << 20, &first));
  std::string rest;
  std::thread reader([&] { data.ReadToEnd(&rest); });
  m_pClient->OnCloseDataConnection();
  EXPECT_FALSE(m_pClient->HasDataChannel());
  EXPECT_EQ(GetPasvPortPool().AcquirePasvPort(), port);
  ASSERT_TRUE(StartChannel(m_pClient, port, m_pServer.get(), m_Loops.Next()));
  reader.join();
  DataPeer again(port, "127.0.0.1");
  ASSERT_TRUE(again.connected());
  StartListing({"after"});
  std::string got;
  ASSERT_TRUE(again.ReadToEnd(&got));
  EXPECT_EQ(got, LengthHeader(6) + std::string("after\0", 6));
}

TEST_F(DataChannelTest, EncodedDownloadFromARestartOffset) {
  Start(false);
  const std::string file = Pattern(100000);
  WriteHomeFile("report.bin", file);
  int port = OpenChannel();
  DataPeer data(port, "127.0.0.1");
  ASSERT_TRUE(data.connected());
  StartDownload("report.bin", 40000);
  std::string header, body;
  ASSERT_TRUE(data.ReadExact(kPacketHeaderSize, &header));
  EXPECT_EQ(header, LengthHeader(60000));
  ASSERT_TRUE(data.ReadToEnd(&body));
  EXPECT_EQ(body.size(), 60000u);
  EXPECT_TRUE(body == file.substr(40000));
  EXPECT_EQ(Reply(), kTransferComplete);
  EXPECT_TRUE(ChannelGone());
}

TEST_F(DataChannelTest, LargeDownloadArrivesWholeThoughTheChannelIsDeletedAtItsResult) {
  Start(true);
  const std::string file = Pattern(8 << 20);
  WriteHomeFile("large.bin", file);
  int port = OpenChannel();
  // A small window keeps most of the file queued in the server's socket when
  // its last byte has been handed over and the channel is deleted.
  DataPeer data(port, "127.0.0.1", 65536);
  ASSERT_TRUE(data.connected());
  StartDownload("large.bin");
  std::string body;
  ASSERT_TRUE(data.ReadToEnd(&body));
  EXPECT_EQ(body.size(), file.size());
  EXPECT_TRUE(body == file);
  EXPECT_EQ(Reply(), kTransferComplete);
  EXPECT_TRUE(ChannelGone());
}

TEST_F(DataChannelTest, BytesTheClientSendsAfterADownloadDoNotCutItShort) {
  Start(true);
  const std::string file = Pattern(256 << 10);
  WriteHomeFile("file.bin", file);
  int port = OpenChannel();
  // The client reads nothing until the result is in: most of the file is
  // then still queued in the server's socket, which the channel has let go.
  DataPeer data(port, "127.0.0.1", 4096);
  ASSERT_TRUE(data.connected());
  StartDownload("file.bin");
  EXPECT_EQ(Reply(), kTransferComplete);
  ASSERT_TRUE(ChannelGone());
  // Bytes arriving at a closed socket would make it answer with a reset.
  ASSERT_TRUE(data.Send(std::string(1000, 'j')));
  std::string body;
  ASSERT_TRUE(data.ReadToEnd(&body));
  EXPECT_EQ(body.size(), file.size());
  EXPECT_TRUE(body == file);
}

TEST_F(DataChannelTest, ClientLeavingADownloadEndsItWithoutAReply) {
  // Both while the server waits for the socket: the client closes (unread
  // bytes make that a reset), or only ends its sending side.
  for (bool shutdown_only : {false, true}) {
    Start(true);
    WriteHomeFile("large.bin", Pattern(8 << 20));
    int port = OpenChannel();
    auto data = std::make_unique<DataPeer>(port, "127.0.0.1", 16384);
    ASSERT_TRUE(data->connected());
    StartDownload("large.bin");
    std::string first;
    ASSERT_TRUE(data->ReadExact(1000, &first));
    if (shutdown_only) {
      data->ShutdownSend();
    } else {
      data.reset();
    }
    EXPECT_TRUE(ChannelGone()) << shutdown_only;
    // No 226 (nor any other reply) went out for the transfer.
    EXPECT_EQ(NextReplyAfterSyst(), kSyst) << shutdown_only;
    data.reset();
    m_pServer->CloseServer();
    m_pServer.reset();
  }
}

TEST_F(DataChannelTest, AFileThatShrinksUnderADownloadAbortsIt) {
  Start(true);
  const size_t size = 8 << 20;
  WriteHomeFile("large.bin", Pattern(size));
  int port = OpenChannel();
  DataPeer data(port, "127.0.0.1", 16384);
  ASSERT_TRUE(data.connected());
  StartDownload("large.bin");
  std::string first, rest;
  ASSERT_TRUE(data.ReadExact(1000, &first));
  ASSERT_EQ(truncate((m_strHome + "large.bin").c_str(), 0), 0);
  // The connection ends (with a reset) before the size it was opened with.
  EXPECT_FALSE(data.ReadToEnd(&rest));
  EXPECT_LT(first.size() + rest.size(), size);
  EXPECT_EQ(Reply(), kAborted);
  EXPECT_TRUE(ChannelGone());
}

TEST_F(DataChannelTest, DeletingTheChannelMidDownloadResetsTheConnectionAndFreesThePort) {
  Start(true);
  WriteHomeFile("large.bin", Pattern(8 << 20));
  int port = OpenChannel();
  DataPeer data(port, "127.0.0.1", 16384);
  ASSERT_TRUE(data.connected());
  StartDownload("large.bin");
  std::string first, rest;
  ASSERT_TRUE(data.ReadExact(1000, &first));
  // The channel's thread stops while the download waits for the socket.
  m_pClient->OnCloseDataConnection();
  EXPECT_FALSE(m_pClient->HasDataChannel());
  EXPECT_FALSE(data.ReadToEnd(&rest));
  EXPECT_EQ(GetPasvPortPool().AcquirePasvPort(), port);
  // Nothing was posted for the transfer.
  EXPECT_EQ(NextReplyAfterSyst(), kSyst);
}

TEST_F(DataChannelTest, EncodedUploadOfNothingEmptiesTheFileWhenItsHeaderArrives) {
  Start(false);
  WriteHomeFile("old.txt", "earlier contents");
  int port = OpenChannel();
  DataPeer data(port, "127.0.0.1");
  ASSERT_TRUE(data.connected());
  StartUpload("old.txt", false);
  // Prepared but not started: the file keeps what it had.
  EXPECT_EQ(ReadHomeFile("old.txt"), "earlier contents");
  ASSERT_TRUE(data.Send(LengthHeader(0)));
  EXPECT_EQ(Reply(), kTransferComplete);
  EXPECT_EQ(ReadHomeFile("old.txt"), "");
  EXPECT_TRUE(ChannelGone());
}

TEST_F(DataChannelTest, EncodedAppendTakesTheAnnouncedBytes) {
  Start(false);
  const std::string before = Pattern(1000);
  const std::string added = std::string(200, 'a') + std::string(300, 'b');
  WriteHomeFile("log.bin", before);
  int port = OpenChannel();
  DataPeer data(port, "127.0.0.1");
  ASSERT_TRUE(data.connected());
  StartUpload("log.bin", true);
  ASSERT_TRUE(data.Send(LengthHeader(500) + added.substr(0, 200)));
  ASSERT_TRUE(data.Send(added.substr(200)));
  EXPECT_EQ(Reply(), kTransferComplete);
  EXPECT_EQ(ReadHomeFile("log.bin"), before + added);
}

TEST_F(DataChannelTest, PlainUploadEndsWithTheClientsClose) {
  Start(true);
  WriteHomeFile("new.bin", "earlier contents that are longer than nothing");
  const std::string bytes = Pattern(100000);
  int port = OpenChannel();
  DataPeer data(port, "127.0.0.1");
  ASSERT_TRUE(data.connected());
  // The first bytes come before the upload is prepared: they wait for it.
  ASSERT_TRUE(data.Send(bytes.substr(0, 70000)));
  StartUpload("new.bin", false);
  ASSERT_TRUE(data.Send(bytes.substr(70000)));
  data.Close();
  EXPECT_EQ(Reply(), kTransferComplete);
  EXPECT_TRUE(ReadHomeFile("new.bin") == bytes);
  EXPECT_TRUE(ChannelGone());
}

TEST_F(DataChannelTest, UploadsThatEndBeforeTheirEnd) {
  struct Case {
    const char* name;
    int64_t write_limit;  // -1: none
    std::string sent;     // then the client closes
    std::string reply;
  };
  const Case cases[] = {
      {"closed before the announced total", -1, LengthHeader(1000) + std::string(400, 'x'), kAborted},
      {"closed inside the header", -1, LengthHeader(1000).substr(0, 4), kCantAccess},
      {"write fails", 300, LengthHeader(1000) + std::string(1000, 'x'), kCantAccess},
  };
  Start(false);
  for (const Case& c : cases) {
    WriteHomeFile("up.bin", "");
    m_pFs->SetWriteLimit(c.write_limit);
    int port = OpenChannel();
    DataPeer data(port, "127.0.0.1");
    ASSERT_TRUE(data.connected());
    StartUpload("up.bin", false);
    ASSERT_TRUE(data.Send(c.sent));
    data.ShutdownSend();
    // The one reply of the transfer: never a 226.
    EXPECT_EQ(Reply(), c.reply) << c.name;
    EXPECT_TRUE(ChannelGone()) << c.name;
    EXPECT_EQ(NextReplyAfterSyst(), kSyst) << c.name;
    m_pFs->SetWriteLimit(-1);
  }
}

// The threads of the process, from /proc.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Many classic channels, each with its client's connection and a download
// under way, share the event loops: the process gains no thread per
// channel, and every download arrives whole.
TEST_F(DataChannelTest, ManyChannelsShareTheLoopsInsteadOfAThreadEach) {
  Start(false);
  // The records stand alone, without a command connection to match.
  m_settings.data_peer_check = 0;
  const std::string content = Pattern(256 * 1024);
  WriteHomeFile("/big.bin", content);
  constexpr int kChannels = 200;
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  std::vector<std::unique_ptr<CLIENT_DATA>> clients;
  std::vector<std::unique_ptr<DataPeer>> peers;
  for (int i = 0; i < kChannels; ++i) {
    auto client = std::make_unique<CLIENT_DATA>(&m_settings);
    int port = -1;
    for (int attempt = 0; attempt < 5 && port < 0; ++attempt) {
      int candidate = FreePort();
      if (candidate > 0 && StartChannel(client.get(), candidate, nullptr, m_Loops.Next())) port = candidate;
    }
    ASSERT_GT(port, 0);
    {
      MutexLock lock(&client->m_csClient);
      ASSERT_EQ(client->transfer()->SendFileReady(m_strHome + "/big.bin"), kFilePrepared);
      client->StartTransfer(TRANSFERMODE_SEND);
    }
    // A small receive buffer keeps the download from fitting in the socket.
    peers.push_back(std::make_unique<DataPeer>(port, "127.0.0.1", 4096));
    ASSERT_TRUE(peers.back()->connected());
    clients.push_back(std::move(client));
  }
  EXPECT_LT(ThreadCount() - before, 8);
  for (auto& peer : peers) {
    std::string bytes;
    ASSERT_TRUE(peer->ReadToEnd(&bytes));
    ASSERT_EQ(bytes.size(), kPacketHeaderSize + content.size());
    EXPECT_EQ(bytes.substr(0, kPacketHeaderSize), LengthHeader(content.size()));
    EXPECT_TRUE(bytes.substr(kPacketHeaderSize) == content);
  }
}

}  // namespace
}  // namespace strova
