// The PROXY protocol in front of one strova2d: a relay on 127.0.0.4 plays
// the trusted balancer (127.0.0.2) and names each member's address in the
// header it sends first. That address is the connection's peer for the
// limits before login, the data connections and who; a trusted peer without
// a proper header is closed with a line, and from any other peer header
// bytes are only protocol data.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
  void SetUp() override {
    TestServerOptions options = Options();
    // Room for 32 connections before login from all addresses together.
    options.user_count = 32;
    CreateServer(options);
    // The relay takes the same ports on another loopback address.
    m_server->instance().SetString(kServiceKey, "Listen address", "127.0.0.1");
    m_server->instance().SetString(kServiceKey, "Trusted proxy addresses", std::string(kProxy) + ", 10.0.0.0/8");
    AddMember(1, "ann", "pw");
    Grant(1, "/", "D");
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
  const std::string pasv = Ask(ann.get(), "PASV");
  ASSERT_EQ(pasv.substr(0, 4), "227 ") << pasv;
  // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"
  const size_t open = pasv.find('(');
  std::vector<int> fields;
  std::istringstream parts(pasv.substr(open + 1));
  for (std::string part; std::getline(parts, part, ',');) fields.push_back(std::atoi(part.c_str()));
  ASSERT_EQ(fields.size(), 6u) << pasv;
  const uint16_t port = static_cast<uint16_t>(fields[4] * 256 + fields[5]);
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

}  // namespace
}  // namespace strova::e2e
