// Floods of data connections against the real strova2d, over both data paths
// in both modes, each from one address: data connections that send a few
// bytes before their transfer and close, downloads and uploads that never
// move, and connections that never name a session id. After each, a member
// from another address is served whole, the flood's descriptors are gone
// from the server, and its memory is within 64 MB of its start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/data_connection.h"
#include "tests/e2e/loopback_connect.h"
#include "tests/e2e/process_probe.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/eventually.h"
#include "wire/cipher_process.h"
#include "wire/packet_buffer.h"

namespace strova::e2e {
namespace {

// The flood's address, and the member's (any of 127/8 reaches the server).
constexpr char kFlood[] = "127.0.0.2";
constexpr char kMember[] = "127.0.0.1";
// Short settings, so that nothing waits long.
constexpr uint32_t kIdleSeconds = 2;
constexpr uint32_t kIdTimeout = 1;
constexpr uint32_t kWithoutIdPerAddress = 4;
// Descriptors the server may open meanwhile for reasons of its own (the
// next hour's log file, a database connection).
constexpr int kDescriptorSlack = 3;
constexpr long kMemorySlackKb = 64 * 1024;
constexpr char kAborted[] = "426 Connection closed; transfer aborted. (9)";

bool SendAllTo(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads one frame of a data server's answer ("SUCCESS" or "FAIL").
bool ReadAnswer(int fd) {
  char header[kPacketHeaderSize];
  if (recv(fd, header, sizeof header, MSG_WAITALL) != static_cast<ssize_t>(sizeof header)) return false;
  uint64_t length = 0;
  CMemReader(header).ReadInt64(&length);
  std::string payload(static_cast<size_t>(length), '\0');
  return length <= kMaxFramePayload &&
         recv(fd, payload.data(), payload.size(), MSG_WAITALL) == static_cast<ssize_t>(length);
}

// The bytes the server has queued on its end of the connection fd, from
// /proc/net/tcp; -1 when that end is not listed.
long ServerQueued(int fd) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t len = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  len = sizeof peer;
  getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
  char server_end[32];
  char client_end[32];
  // The kernel's form: the address as a host-order word, then the port.
  std::snprintf(server_end, sizeof server_end, "%08X:%04X", peer.sin_addr.s_addr, ntohs(peer.sin_port));
  std::snprintf(client_end, sizeof client_end, "%08X:%04X", local.sin_addr.s_addr, ntohs(local.sin_port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    char from[32], to[32];
    unsigned state = 0;
    unsigned long tx = 0, rx = 0;
    if (std::sscanf(line.c_str(), " %*d: %31s %31s %x %lx:%lx", from, to, &state, &tx, &rx) != 5) continue;
    if (std::string(from) == server_end && std::string(to) == client_end) return static_cast<long>(tx);
  }
  return -1;
}

// Waits until the server's sending on fd, which the test does not read, has
// come to a stop: bytes queued, and no more of them a moment later.
bool WaitServerStalled(int fd) {
  long before = -2;
  return Eventually([&] {
    long now = ServerQueued(fd);
    bool stalled = now > 0 && now == before;
    before = now;
    if (!stalled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return stalled;
  });
}

// The session id message of a data connection: the id's token, framed.
std::string IdMessage(const std::string& id) {
  std::string token = CCipherProcess::GetInstance()->EncodeText(id);
  return EncodeLengthField(token.size()) + token;
}

class DataFloodTest : public TransferTest {
 protected:
  ~DataFloodTest() override {
    for (int fd : m_FloodSockets) close(fd);
  }

  // ann (the member) and eve (the flood's member), both with D on the root,
  // a small and a large file, and the short settings; idle_seconds 0 leaves
  // the idle time at its default. The figures at start are taken once ann
  // has been served: her first transfer opens what later ones share.
  void Start(uint32_t idle_seconds = kIdleSeconds) {
    CreateServer(Options());
    AddMember(1, "ann", "pw");
    Grant(1, "/", "D");
    AddMember(2, "eve", "pw");
    Grant(2, "/", "D");
    TestInstance& instance = m_server->instance();
    if (idle_seconds != 0) instance.SetDword(kServiceKey, "Data connection idle seconds", idle_seconds);
    instance.SetDword(kServiceKey, "Data connection id timeout", kIdTimeout);
    instance.SetDword(kServiceKey, "Maximum data connections without id per address", kWithoutIdPerAddress);
    WriteFile("small.txt", "the member's file");
    // Larger than what the kernel buffers of a connection that is not read
    // take, so that a download never read never ends by itself.
    WriteFile("big.bin", Pattern(16 << 20, 1));
    Launch();
    ExpectServed();
    m_nStartFds = OpenDescriptors(pid());
    m_nStartKb = ResidentKb(pid());
  }
  pid_t pid() { return m_server->process().pid(); }
  ChannelMode mode() const { return plain() ? ChannelMode::kPlain : ChannelMode::kEncoded; }

  std::unique_ptr<CCommandClient> LogIn(const char* from, const std::string& id) {
    auto client = std::make_unique<CCommandClient>(mode());
    client->socket().set_local_address(from);
    EXPECT_TRUE(client->Connect("127.0.0.1", m_server->port())) << client->last_error();
    EXPECT_EQ(Login(client.get(), id, "pw").substr(0, 4), "230 ");
    return client;
  }
  PasvReply Pasv(CCommandClient* client) {
    PasvReply pasv;
    std::string reply = Ask(client, "PASV");
    EXPECT_TRUE(ParsePasvReply(reply, &pasv)) << reply;
    return pasv;
  }
  // A data connection of the flood to the port of pasv, kept open by the
  // test; on a data server it names the id, followed by `more`.
  int FloodConnection(const PasvReply& pasv, const std::string& more = "", int recv_buffer = 0) {
    int fd = ConnectFrom(kFlood, pasv.port, recv_buffer);
    EXPECT_GE(fd, 0);
    if (fd < 0) return fd;
    m_FloodSockets.push_back(fd);
    EXPECT_TRUE(SendAllTo(fd, (pasv.data_server() ? IdMessage(pasv.session_id) : "") + more));
    return fd;
  }
  // The same with a small receive buffer, on a data server once its
  // session has started: the answer to its id is read, nothing after it.
  int StartedFloodConnection(const PasvReply& pasv) {
    int fd = FloodConnection(pasv, "", 4096);
    if (fd >= 0 && pasv.data_server()) {
      EXPECT_TRUE(ReadAnswer(fd));
    }
    return fd;
  }
  void CloseFloodConnection(int fd) {
    std::erase(m_FloodSockets, fd);
    close(fd);
  }

  // ann, from another address than the flood's, lists and downloads whole.
  void ExpectServed() {
    auto ann = LogIn(kMember, "ann");
    TransferResult listing = List(ann.get(), "LIST");
    EXPECT_TRUE(listing.succeeded()) << listing.closing.text;
    std::string bytes;
    TransferResult got = Retrieve(ann.get(), "small.txt", &bytes);
    EXPECT_TRUE(got.succeeded()) << got.closing.text;
    EXPECT_EQ(bytes, "the member's file");
  }
  // The flood's descriptors are gone from the server (the test still holds
  // its ends) and its memory is near its start. Prints the figures.
  void ExpectFloodGone(const char* flood) {
    const int during = OpenDescriptors(pid());
    int now = during;
    EXPECT_TRUE(Eventually([&] {
      now = OpenDescriptors(pid());
      return now >= 0 && now <= m_nStartFds + kDescriptorSlack;
    })) << "descriptors: " << m_nStartFds << " at start, " << now << " now";
    const long kb = ResidentKb(pid());
    EXPECT_LE(kb, m_nStartKb + kMemorySlackKb);
    std::printf("[ figures  ] %s: server descriptors %d at start, %d after the flood, %d at the end; "
                "resident %ld kB at start, %ld kB at the end\n",
                flood, m_nStartFds, during, now, m_nStartKb, kb);
  }

  int m_nStartFds = 0;
  long m_nStartKb = 0;
  std::vector<int> m_FloodSockets;
};

INSTANTIATE_TEST_SUITE_P(Paths, DataFloodTest, ::testing::ValuesIn(kAllPaths), PathName);

// A data connection that sends a few bytes before its transfer is prepared
// and then closes is closed by the server too, however often.
TEST_P(DataFloodTest, DataConnectionsThatSendEarlyAndCloseAreClosed) {
  Start();
  auto eve = LogIn(kFlood, "eve");
  for (int i = 0; i < 40; ++i) {
    PasvReply pasv = Pasv(eve.get());
    int fd = FloodConnection(pasv, "junkjunk");
    ASSERT_GE(fd, 0);
    // The answer is read, so that the close is an orderly one.
    if (!classic()) {
      EXPECT_TRUE(ReadAnswer(fd));
    }
    CloseFloodConnection(fd);
  }
  // eve herself goes on listing.
  TransferResult listing = List(eve.get(), "LIST");
  EXPECT_TRUE(listing.succeeded()) << listing.closing.text;
  ExpectServed();
  ExpectFloodGone("early bytes, then a close");
}

// Downloads whose data connection is never read end when their member opens
// the next data path, and when the member goes.
TEST_P(DataFloodTest, StalledDownloadsEndWithTheNextPasvAndWithTheMember) {
  // The default idle time, far beyond this test.
  Start(0);
  auto eve = LogIn(kFlood, "eve");
  for (int i = 0; i < 8; ++i) {
    PasvReply pasv = Pasv(eve.get());
    int fd = classic() ? FloodConnection(pasv, "", 4096) : -1;
    EXPECT_EQ(Ask(eve.get(), "RETR big.bin").substr(0, 4), "150 ");
    if (!classic()) fd = StartedFloodConnection(pasv);
    // The download has filled what the connection holds and waits.
    ASSERT_TRUE(WaitServerStalled(fd));
  }
  // The last download stays while eve is here; each of the others ended
  // with the next PASV.
  const int one_session = 2;
  int now = 0;
  EXPECT_TRUE(Eventually([&] {
    now = OpenDescriptors(pid());
    return now <= m_nStartFds + one_session + kDescriptorSlack;
  })) << "descriptors: " << m_nStartFds << " at start, " << now << " now";
  ExpectServed();
  eve.reset();
  ExpectFloodGone("stalled downloads, then the next PASV or the member's going");
}

// A download never read and an upload never sent end after the idle time,
// with the abort reply on their member's command connection.
TEST_P(DataFloodTest, DataConnectionsThatMoveNothingEndAfterTheIdleTime) {
  Start();
  auto eve = LogIn(kFlood, "eve");
  for (const char* command : {"RETR big.bin", "STOR never.bin"}) {
    PasvReply pasv = Pasv(eve.get());
    if (classic()) FloodConnection(pasv, "", 4096);
    EXPECT_EQ(Ask(eve.get(), command).substr(0, 4), "150 ") << command;
    if (!classic()) StartedFloodConnection(pasv);
    // The connection stays open and silent on the test's side.
    CommandReply reply;
    ASSERT_TRUE(eve->ReadReply(&reply)) << command << ": " << eve->last_error();
    EXPECT_EQ(reply.text, kAborted) << command;
  }
  ExpectServed();
  ExpectFloodGone("a download and an upload that move nothing");
}

// Connections that never name a session id take at most their share of
// the data servers from one address, and are closed when their time is up;
// their refusals are logged once a second at most.
TEST_P(DataFloodTest, ConnectionsWithoutIdAreBoundedPerAddress) {
  if (classic()) GTEST_SKIP() << "data servers only";
  Start();
  // More than all the data servers' slots together (4 ports of 16).
  constexpr int kFloodCount = 80;
  for (int i = 0; i < kFloodCount; ++i) {
    int fd = ConnectFrom(kFlood, static_cast<uint16_t>(m_server->pasv_min_port() + i % 4));
    if (fd >= 0) m_FloodSockets.push_back(fd);
  }
  ExpectServed();
  EXPECT_TRUE(m_server->WaitForLog("Data connection refused: 4 connections without session id from 127.0.0.2"));
  const size_t lines = m_server->CountInLog("connections without session id from 127.0.0.2");
  EXPECT_LT(lines, static_cast<size_t>(kFloodCount - kWithoutIdPerAddress));
  ExpectFloodGone("connections without an id");
  // Those the server kept for a while are closed by it too.
  for (int fd : m_FloodSockets) {
    char c;
    EXPECT_LE(recv(fd, &c, 1, 0), 0);
  }
}

}  // namespace
}  // namespace strova::e2e
