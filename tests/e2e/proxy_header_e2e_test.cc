// The PROXY protocol in front of one strova2d: a relay on 127.0.0.4 plays
// the trusted balancer (127.0.0.2) and names each member's address in the
// header it sends first. That address is the connection's peer for the
// limits before login, the data connections and who; a trusted peer without
// a proper header is closed with a line, and from any other peer header
// bytes are only protocol data.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/data_connection.h"
#include "client/frame_socket.h"
#include "client/transfer_client.h"
#include "tests/e2e/loopback_connect.h"
#include "tests/e2e/proxy_relay.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/e2e/who_rows.h"
#include "tests/support/eventually.h"
#include "tests/support/proxy_header_bytes.h"
#include "tests/support/temp_dir.h"

namespace strova::e2e {
namespace {

constexpr char kProxy[] = "127.0.0.2";
constexpr char kRelay[] = "127.0.0.4";
constexpr char kMember[] = "198.51.100.7";

// Reads from fd until the peer ends the connection; what came before that.
std::string ReadUntilClosed(int fd) {
  std::string seen;
  char buffer[512];
  for (;;) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return seen;
    seen.append(buffer, static_cast<size_t>(got));
  }
}

class ProxyHeaderTest : public TransferTest {
 protected:
  virtual TestServerOptions ServerOptions() const {
    TestServerOptions options = Options();
    // Room for 32 connections before login from all addresses together.
    options.user_count = 32;
    return options;
  }

  void SetUp() override {
    CreateServer(ServerOptions());
    // The relay takes the same ports on another loopback address.
    m_server->instance().SetString(kServiceKey, "Listen address", "127.0.0.1");
    m_server->instance().SetString(kServiceKey, "Trusted proxy addresses", std::string(kProxy) + ", 10.0.0.0/8");
    AddMember(1, "ann", "pw");
    Grant(1, "/", "D");
    AddMember(2, "bob", "pw");
    Grant(2, "/", "D");
    Launch();
    m_relay = std::make_unique<ProxyRelay>(kRelay, "127.0.0.1", kProxy,
                                           [this](const std::string&, uint16_t client_port, uint16_t port) {
                                             return ProxyV2Header(NamedAddress(), client_port, kRelay, port);
                                           });
    std::vector<uint16_t> ports{m_server->port()};
    for (int port = m_server->pasv_min_port(); port <= m_server->pasv_max_port(); ++port) {
      ports.push_back(static_cast<uint16_t>(port));
    }
    ASSERT_TRUE(m_relay->Start(ports)) << m_relay->error();
  }
  void TearDown() override {
    if (m_relay) m_relay->Stop();
    TransferTest::TearDown();
  }

  // The member address the relay names: kMember, or one of its own for each
  // connection.
  std::string NamedAddress() {
    if (!m_bDistinct.load()) return kMember;
    return "198.51.100." + std::to_string(++m_nNamed);
  }

  // A client connected through the relay; nullptr when no welcome came.
  std::unique_ptr<CCommandClient> ConnectViaProxy() {
    auto client = std::make_unique<CCommandClient>(plain() ? ChannelMode::kPlain : ChannelMode::kEncoded);
    if (!client->Connect(kRelay, m_server->port())) return nullptr;
    return client;
  }

  // The port of a classic data channel that PASV opens for client.
  static uint16_t PasvPort(CCommandClient* client) {
    const std::string text = Ask(client, "PASV");
    PasvReply pasv;
    EXPECT_TRUE(ParsePasvReply(text, &pasv)) << text;
    return pasv.port;
  }

  // The peer column of `who` for each row whose member is `member`.
  std::vector<std::string> PeersOf(const std::string& member) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::string error;
    EXPECT_TRUE(WhoRows(m_server->instance().dir(), m_scratch.path(), &rows, &error)) << error;
    std::vector<std::string> peers;
    for (const auto& [id, peer] : rows) {
      if (id == member) peers.push_back(peer);
    }
    return peers;
  }

  std::unique_ptr<ProxyRelay> m_relay;
  std::atomic<bool> m_bDistinct{false};
  std::atomic<int> m_nNamed{0};
  TempDir m_scratch;
};

TEST_P(ProxyHeaderTest, TheNamedAddressIsThePeerOfTheMemberAndItsTransfers) {
  auto ann = ConnectViaProxy();
  ASSERT_NE(ann, nullptr);
  ASSERT_EQ(Login(ann.get(), "ann", "pw").substr(0, 4), "230 ");
  const std::string bytes = Pattern(3 << 20, 5);
  ASSERT_TRUE(Store(ann.get(), "up.bin", bytes).succeeded());
  std::string back;
  ASSERT_TRUE(Retrieve(ann.get(), "up.bin", &back).succeeded());
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(PeersOf("ann"), std::vector<std::string>{kMember});
  if (classic()) {
    EXPECT_GE(m_server->CountInLog(std::string("Client IP = ") + kMember), 2u) << m_server->Log();
  }
  EXPECT_EQ(m_server->CountInLog("Data connection refused"), 0u) << m_server->Log();
}

TEST_P(ProxyHeaderTest, MembersBehindOneProxyCountEachByTheirOwnAddress) {
  // More than one address may hold before login: each gets its welcome and
  // stays.
  m_bDistinct = true;
  std::vector<std::unique_ptr<CCommandClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(ConnectViaProxy());
    ASSERT_NE(clients.back(), nullptr) << i;
  }
  for (auto& client : clients) EXPECT_EQ(Ask(client.get(), "SYST").substr(0, 4), "215 ");
  EXPECT_EQ(PeersOf("-").size(), 20u);
  clients.clear();
  ASSERT_TRUE(Eventually([&] { return PeersOf("-").empty(); }));
  // The same named address is one address: it holds 16 at most.
  m_bDistinct = false;
  int refused = 0;
  for (int i = 0; i < 17; ++i) {
    clients.push_back(ConnectViaProxy());
    if (clients.back() == nullptr) ++refused;
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(m_server->CountInLog(std::string("Too many connections before login from ") + kMember), 1u)
      << m_server->Log();
}

TEST_P(ProxyHeaderTest, ATrustedPeerWithoutAProperHeaderIsClosedWithALine) {
  struct Case {
    std::string bytes;
    bool end_sending;
    const char* line;
  } cases[] = {
      {std::string("\0\0\0\x04\0\0\0\0SYST", 12), false, "not a PROXY header"},
      {"PROXY TCP4 198.51.100.7 127.0.0.1 1 2\n", false, "version 1 line not ended by CR LF"},
      {"PROXY TCP4 198.51", true, "connection closed before its PROXY header"},
      {"PROXY TCP4 198.51", false, "no PROXY header in time"},
  };
  for (const Case& c : cases) {
    int fd = ConnectFrom(kProxy, m_server->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    if (c.end_sending) shutdown(fd, SHUT_WR);
    // Closed without a welcome.
    EXPECT_EQ(ReadUntilClosed(fd), "") << c.line;
    close(fd);
  }
  // A line a second: the first case's, and the late header's, which comes
  // seconds after the others.
  for (const Case* c : {&cases[0], &cases[3]}) {
    EXPECT_TRUE(m_server->WaitForLog(std::string("Connection from the proxy 127.0.0.2 closed: ") + c->line))
        << m_server->Log();
  }
  if (!classic()) {
    // The data servers listen all the time.
    int fd = ConnectFrom(kProxy, m_server->pasv_min_port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "SESSION", 7, MSG_NOSIGNAL), 7);
    EXPECT_EQ(ReadUntilClosed(fd), "");
    close(fd);
    EXPECT_TRUE(m_server->WaitForLog("Data connection from the proxy 127.0.0.2 closed: not a PROXY header"))
        << m_server->Log();
  }
  // The service goes on.
  auto ann = ConnectViaProxy();
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(Login(ann.get(), "ann", "pw").substr(0, 4), "230 ");
}

TEST_P(ProxyHeaderTest, AHeaderFromAnyOtherPeerIsOnlyProtocolData) {
  const std::string headers[] = {ProxyV2Header("198.51.100.9", 1, "127.0.0.1", 2),
                                 ProxyV1Header("198.51.100.9", 1, "127.0.0.1", 2)};
  for (const std::string& header : headers) {
    int fd = ConnectFrom("127.0.0.3", m_server->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
    // The bytes are the connection's first frame: far too long a length,
    // which ends the connection.
    ReadUntilClosed(fd);
    close(fd);
  }
  EXPECT_EQ(m_server->CountInLog("198.51.100.9"), 0u) << m_server->Log();
  EXPECT_TRUE(PeersOf("-").empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, ProxyHeaderTest, ::testing::ValuesIn(kAllPaths), PathName);

// The classic data channel takes only the named address's connection.
class ProxyClassicPeerTest : public ProxyHeaderTest {};

TEST_P(ProxyClassicPeerTest, ADataConnectionFromTheProxyItselfIsRefused) {
  auto ann = ConnectViaProxy();
  ASSERT_NE(ann, nullptr);
  ASSERT_EQ(Login(ann.get(), "ann", "pw").substr(0, 4), "230 ");
  const uint16_t port = PasvPort(ann.get());
  ASSERT_NE(port, 0);
  // The connection the proxy itself makes, without a header naming the
  // member, is not the member's.
  int fd = ConnectFrom("127.0.0.5", port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadUntilClosed(fd), "");
  close(fd);
  EXPECT_TRUE(m_server->WaitForLog(std::string("Client IP = 127.0.0.5, Command IP = ") + kMember))
      << m_server->Log();
}

constexpr Path kClassicPaths[] = {{false, true}, {true, true}};
INSTANTIATE_TEST_SUITE_P(Paths, ProxyClassicPeerTest, ::testing::ValuesIn(kClassicPaths), PathName);

// All classic channels on one event loop; ann, through the relay, with a
// channel open on m_nPort and the file small.txt to fetch over it.
class ProxyClassicLoopTest : public ProxyHeaderTest {
 protected:
  TestServerOptions ServerOptions() const override {
    TestServerOptions options = ProxyHeaderTest::ServerOptions();
    options.threads = 1;
    return options;
  }

  void OpenAnnsChannel() {
    WriteFile("small.txt", m_strBytes);
    m_ann = ConnectViaProxy();
    ASSERT_NE(m_ann, nullptr);
    ASSERT_EQ(Login(m_ann.get(), "ann", "pw").substr(0, 4), "230 ");
    m_nPort = PasvPort(m_ann.get());
    ASSERT_NE(m_nPort, 0);
  }

  // A connection from the proxy to ann's channel that has sent `bytes`.
  int ConnectFromProxy(const std::string& bytes) {
    int fd = ConnectFrom(kProxy, m_nPort);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
      EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    return fd;
  }

  // Ann's download of small.txt over fd, the rest of whose header goes once
  // the transfer is asked for.
  void ExpectAnnsDownload(int fd, const std::string& rest) {
    CommandReply reply;
    ASSERT_TRUE(m_ann->Command("RETR small.txt", &reply));
    ASSERT_EQ(reply.code, 150) << reply.text;
    ASSERT_EQ(send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    EXPECT_EQ(ReadUntilClosed(fd), plain() ? m_strBytes : EncodeLengthField(m_strBytes.size()) + m_strBytes);
    ASSERT_TRUE(m_ann->ReadReply(&reply));
    EXPECT_EQ(reply.text, "226 Transfer complete.");
  }

  const std::string m_strBytes = Pattern(4096, 3);
  std::unique_ptr<CCommandClient> m_ann;
  uint16_t m_nPort = 0;
};

TEST_P(ProxyClassicLoopTest, AHeaderThatStallsHoldsUpNoOtherChannelOfItsLoop) {
  ASSERT_NO_FATAL_FAILURE(OpenAnnsChannel());
  // Half a header on ann's channel, and then nothing.
  int stalled = ConnectFromProxy("PROXY TCP4 198.51");
  ASSERT_GE(stalled, 0);
  // Bob's download runs on the same loop meanwhile.
  auto bob = Connect();
  ASSERT_EQ(Login(bob.get(), "bob", "pw").substr(0, 4), "230 ");
  std::string got;
  ASSERT_TRUE(Retrieve(bob.get(), "small.txt", &got).succeeded());
  EXPECT_EQ(got, m_strBytes);
  // The stalled connection's time (5 s) is not up yet: it is still open.
  char c;
  const ssize_t peeked = recv(stalled, &c, 1, MSG_DONTWAIT);
  const int error = errno;
  EXPECT_EQ(peeked, -1);
  EXPECT_TRUE(error == EAGAIN || error == EWOULDBLOCK) << strerror(error);
  // Then it is reset with a line.
  EXPECT_EQ(ReadUntilClosed(stalled), "");
  close(stalled);
  EXPECT_TRUE(m_server->WaitForLog("Data connection from the proxy 127.0.0.2 closed: no PROXY header in time"))
      << m_server->Log();
  // Ann's channel listens again: a connection with a proper header carries
  // her download.
  int fd = ConnectFromProxy(ProxyV2Header(kMember, 1, "127.0.0.1", m_nPort));
  ASSERT_GE(fd, 0);
  ExpectAnnsDownload(fd, "");
  close(fd);
}

// A malformed header resets that connection only: the channel takes the
// member's next one, whose header comes in two pieces.
TEST_P(ProxyClassicLoopTest, AMalformedHeaderLeavesTheChannelListening) {
  ASSERT_NO_FATAL_FAILURE(OpenAnnsChannel());
  int bad = ConnectFromProxy("PROXY TCP4 198.51.100.7 127.0.0.1 1 2\n");
  ASSERT_GE(bad, 0);
  EXPECT_EQ(ReadUntilClosed(bad), "");
  close(bad);
  EXPECT_TRUE(m_server->WaitForLog(
      "Data connection from the proxy 127.0.0.2 closed: version 1 line not ended by CR LF"))
      << m_server->Log();
  const std::string header = ProxyV1Header(kMember, 1, "127.0.0.1", m_nPort);
  const size_t cut = header.size() / 2;
  int fd = ConnectFromProxy(header.substr(0, cut));
  ASSERT_GE(fd, 0);
  ExpectAnnsDownload(fd, header.substr(cut));
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Paths, ProxyClassicLoopTest, ::testing::ValuesIn(kClassicPaths), PathName);

}  // namespace
}  // namespace strova::e2e
