// Floods that one client or one account could use to deny service to every
// member, against the real strova2d on both data paths in both modes: clients
// that draw large replies and read none, connections from many addresses that
// never log in, and one member logging in over and over. After each, a member
// from another address logs in and downloads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/transfer_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_peer.h"
#include "wire/cipher_process.h"

namespace strova::e2e {
namespace {

constexpr char kFile[] = "a.txt";

// How far the server's resident memory may grow under a flood. Under
// ThreadSanitizer every byte it holds costs several more of shadow memory.
// AddressSanitizer keeps every freed block in quarantine for a while (a
// 24 KB reply each time), so its resident memory follows the churn, not
// what the server holds: its runs print the figure and bound nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kMemoryBound = -1;
#elif defined(__SANITIZE_THREAD__)
constexpr int64_t kMemoryBound = int64_t{256} << 20;
#else
constexpr int64_t kMemoryBound = int64_t{64} << 20;
#endif

// VmRSS of a process in bytes, 0 when it cannot be read.
int64_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atoll(line.c_str() + 6) * 1024;
  }
  return 0;
}

// A connection to the server from a loopback address of its own.
class RawPeer : public LoopbackPeer {
 public:
  RawPeer(int port, const char* source) : LoopbackPeer(port, 0, source) {}

  // True when a byte arrives within timeout_ms; false on a reset or close.
  bool Welcomed(int timeout_ms) {
    if (!m_bConnected) return false;
    pollfd p{m_fd, POLLIN, 0};
    char c;
    return poll(&p, 1, timeout_ms) > 0 && recv(m_fd, &c, 1, 0) == 1;
  }
  // True while the server has neither closed nor reset the connection;
  // bytes that came are skipped. Does not wait.
  bool IsOpen() {
    char buf[4096];
    while (true) {
      ssize_t r = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0 || (r < 0 && errno == EINTR)) continue;
      return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  // True when the server closed or reset the connection; bytes before that
  // are skipped.
  bool SeesClose() {
    char buf[4096];
    while (true) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      ssize_t r = recv(m_fd, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0) continue;
      return r == 0 || errno == ECONNRESET;
    }
  }
};

// The dialect in either mode over a RawPeer, without the client library.
class RawSession {
 public:
  RawSession(int port, const char* source, bool plain) : m_peer(port, source), m_bPlain(plain) {}

  bool connected() const { return m_peer.connected(); }
  RawPeer& peer() { return m_peer; }

  // The frame of one command line.
  std::string Frame(const std::string& line) const {
    std::string payload = m_bPlain ? line : CCipherProcess::GetInstance()->EncodeText(line);
    std::string frame(8, '\0');
    const uint32_t low = htonl(static_cast<uint32_t>(payload.size()));
    memcpy(frame.data(), &low, sizeof low);
    return frame + payload;
  }
  bool Send(const std::string& line) { return m_peer.Send(Frame(line)); }
  // The next reply's text (without line end), empty when none came.
  std::string Reply() {
    std::string got;
    if (m_bPlain) {
      if (!m_peer.ReadPlainReply(&got)) return "";
      while (!got.empty() && (got.back() == '\0' || got.back() == '\n' || got.back() == '\r')) {
        got.pop_back();
      }
      return got;
    }
    std::string head;
    if (!m_peer.ReadExact(8, &head)) return "";
    uint32_t low = 0;
    memcpy(&low, head.data(), sizeof low);
    if (!m_peer.ReadExact(ntohl(low), &got)) return "";
    return CCipherProcess::GetInstance()->DecodeText(std::string(got.c_str()));
  }
  std::string Ask(const std::string& line) { return Send(line) ? Reply() : ""; }
  // The welcome, USER and PASS; the reply to PASS.
  std::string LogIn(const std::string& id, const std::string& password) {
    if (Reply().substr(0, 4) != "220 ") return "";
    if (Ask("USER " + id).substr(0, 4) != "331 ") return "";
    return Ask("PASS " + password);
  }

 private:
  RawPeer m_peer;
  bool m_bPlain;
};

class FloodTest : public TransferTest {
 protected:
  // A server with `user_count` x 2 slots, members ann (1, the one who
  // suffers) and mal (2, the one who floods), both with every right, and a
  // file to download.
  void LaunchWith(uint32_t user_count, TestServerOptions options) {
    options.user_count = user_count;
    CreateServer(options);
    AddMember(1, "ann", "pw");
    AddMember(2, "mal", "pw");
    Grant(1, "/", "D");
    Grant(2, "/", "D");
    WriteFile(kFile, Pattern(100000));
    Launch();
  }

  // ann, from 127.0.0.1, logs in and downloads the file.
  void ExpectAnnLogsInAndDownloads() {
    auto client = Connect();
    ASSERT_EQ(Login(client.get(), "ann", "pw").substr(0, 4), "230 ");
    std::string bytes;
    EXPECT_TRUE(Retrieve(client.get(), kFile, &bytes).succeeded());
    EXPECT_EQ(bytes, Pattern(100000));
  }
};

// A folder `levels` deep below the home directory, each level named by 240
// characters; returns the levels' names. Made level by level, since the whole
// path is far longer than a path the system takes at once.
std::vector<std::string> MakeDeepFolder(const std::string& home, int levels) {
  std::vector<std::string> names;
  int dir = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && dir >= 0; ++i) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "%03d", i);
    std::string name = prefix + std::string(237, 'd');
    mkdirat(dir, name.c_str(), 0755);
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
    names.push_back(name);
  }
  if (dir >= 0) close(dir);
  return names;
}

// Sends frame until `count` have gone or the server has stopped taking them
// (the socket stays full for a while); returns how many went whole.
int SendUntilFull(RawPeer* peer, const std::string& frame, int count) {
  int fd = peer->fd();
  int sent = 0;
  while (sent < count) {
    ssize_t r = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r == static_cast<ssize_t>(frame.size())) {
      ++sent;
      continue;
    }
    if (r > 0) break;  // a frame cut in two: the server waits for its rest
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 500) > 0) continue;
    }
    break;
  }
  return sent;
}

// PWD in a folder 100 levels of 240-character names deep draws a reply of
// some 24 kB for 3 bytes: 16 clients sending thousands each and reading
// nothing must not make the server hold their replies.
TEST_P(FloodTest, ClientsThatDrawLargeRepliesAndReadNoneHoldBoundedMemory) {
  LaunchWith(10, Options());
  const std::vector<std::string> names = MakeDeepFolder(m_strHome, 100);
  ASSERT_EQ(names.size(), 100u);
  const pid_t pid = m_server->process().pid();
  const int64_t start = ResidentBytes(pid);
  ASSERT_GT(start, 0);

  constexpr int kClients = 16;
  constexpr int kCommands = 4000;
  std::vector<std::unique_ptr<RawSession>> flood;
  for (int i = 0; i < kClients; ++i) {
    flood.push_back(std::make_unique<RawSession>(m_server->port(), "127.0.0.2", plain()));
    RawSession& s = *flood.back();
    ASSERT_TRUE(s.connected());
    ASSERT_EQ(s.LogIn("mal", "pw").substr(0, 4), "230 ");
    for (size_t level = 0; level < names.size(); level += 10) {
      std::string path = names[level];
      for (size_t j = level + 1; j < level + 10; ++j) path += "/" + names[j];
      ASSERT_EQ(s.Ask("CWD " + path).substr(0, 4), "250 ") << level;
    }
    ASSERT_GT(s.Ask("PWD").size(), 20000u);
  }
  int sent = 0;
  for (auto& s : flood) sent += SendUntilFull(&s->peer(), s->Frame("PWD"), kCommands);
  EXPECT_GT(sent, kClients * 100);

  ExpectAnnLogsInAndDownloads();
  const int64_t after = ResidentBytes(pid);
  printf("server RSS: %.1f MB at start, %.1f MB after %d PWD from %d clients\n", start / 1e6,
         after / 1e6, sent, kClients);
  if (kMemoryBound >= 0) {
    EXPECT_LT(after - start, kMemoryBound);
  }
}

// 16 connections from each of 10 addresses, never logging in, are more than
// the 140 slots: at most half of them may be held before login, and a
// connection from an address that holds none takes the place of one from an
// address that holds many.
TEST_P(FloodTest, ConnectionsFromManyAddressesLeaveSlotsForMembers) {
  LaunchWith(70, Options());
  std::vector<std::unique_ptr<RawPeer>> flood;
  for (int address = 2; address < 12; ++address) {
    const std::string source = "127.0.0." + std::to_string(address);
    for (int i = 0; i < 16; ++i) {
      flood.push_back(std::make_unique<RawPeer>(m_server->port(), source.c_str()));
      // Each is welcomed (and so has taken a slot) or reset at once.
      flood.back()->Welcomed(10000);
    }
  }
  ExpectAnnLogsInAndDownloads();
  // The accept thread closed what made room before it took ann's connection.
  int open = 0;
  for (auto& peer : flood) open += peer->IsOpen() ? 1 : 0;
  EXPECT_LE(open, 70);
  EXPECT_GE(m_server->CountInLog("Too many connections before login"), 1u);
}

// One member logging in again and again keeps only so many connections;
// the oldest idle one makes room for each new login.
TEST_P(FloodTest, OneMembersManyLoginsLeaveSlotsForOthers) {
  LaunchWith(70, Options());
  std::vector<std::unique_ptr<RawSession>> flood;
  for (int i = 0; i < 140; ++i) {
    flood.push_back(std::make_unique<RawSession>(m_server->port(), "127.0.0.2", plain()));
    RawSession& s = *flood.back();
    ASSERT_TRUE(s.connected()) << i;
    ASSERT_EQ(s.LogIn("mal", "pw").substr(0, 4), "230 ") << i;
  }
  ExpectAnnLogsInAndDownloads();
  if (HasFatalFailure()) return;
  // The first 124 were closed for the later ones; the last 16 still work.
  for (int i = 0; i < 124; ++i) EXPECT_TRUE(flood[i]->peer().SeesClose()) << i;
  for (int i = 124; i < 140; ++i) EXPECT_EQ(flood[i]->Ask("PWD").substr(0, 4), "257 ") << i;
  EXPECT_EQ(m_server->CountInLog("closed for a newer login of the member"), 124u);
}

// At the member's limit with a transfer running on each of its connections,
// none is closed: the new login is refused, and the others go on.
TEST_P(FloodTest, AtTheLimitWithEveryConnectionTransferringTheLoginIsRefused) {
  TestServerOptions options = Options();
  options.per_member = 2;
  LaunchWith(8, options);
  std::vector<std::unique_ptr<CCommandClient>> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(Connect());
    ASSERT_EQ(Login(busy.back().get(), "mal", "pw").substr(0, 4), "230 ");
    // A download handed over to a data path that has not been opened yet.
    ASSERT_EQ(Ask(busy.back().get(), "PASV").substr(0, 4), "227 ");
    ASSERT_EQ(Ask(busy.back().get(), std::string("RETR ") + kFile).substr(0, 4), "150 ");
  }
  auto third = Connect();
  EXPECT_EQ(Login(third.get(), "mal", "pw"), "530 Not logged in, Permission denied. (21)");
  EXPECT_EQ(Ask(third.get(), "PWD"), "530 Not logged in. (3)");
  for (auto& client : busy) EXPECT_EQ(Ask(client.get(), "TYPE I"), "200 Type set to I");
  EXPECT_EQ(m_server->CountInLog("closed for a newer login of the member"), 0u);
  ExpectAnnLogsInAndDownloads();
}

// The member's limit holds as its connections log in again and close: a
// second login on one connection takes one place, a closed connection gives
// its place back, and the login after that finds the member at its limit.
TEST_P(FloodTest, TheLimitCountsLoginsAgainAndClosedConnections) {
  TestServerOptions options = Options();
  options.per_member = 2;
  LaunchWith(8, options);
  const char kNewerLogin[] = "closed for a newer login of the member";
  auto first = Connect();
  ASSERT_EQ(Login(first.get(), "mal", "pw").substr(0, 4), "230 ");
  ASSERT_EQ(Login(first.get(), "mal", "pw").substr(0, 4), "230 ");
  auto second = Connect();
  ASSERT_EQ(Login(second.get(), "mal", "pw").substr(0, 4), "230 ");
  auto third = Connect();
  ASSERT_EQ(Login(third.get(), "mal", "pw").substr(0, 4), "230 ");
  // The first, logged in twice, was one of two: it made room.
  EXPECT_TRUE(first->socket().WaitPeerClosed(10000));
  EXPECT_EQ(m_server->CountInLog(kNewerLogin), 1u);
  // The third goes away on its own; its place is free again.
  const size_t closes = m_server->CountInLog("CSlimIOCommandSocket::CloseClient");
  third.reset();
  ASSERT_TRUE(Eventually([&] { return m_server->CountInLog("CSlimIOCommandSocket::CloseClient") > closes; }));
  auto fourth = Connect();
  ASSERT_EQ(Login(fourth.get(), "mal", "pw").substr(0, 4), "230 ");
  EXPECT_EQ(m_server->CountInLog(kNewerLogin), 1u);
  EXPECT_EQ(Ask(second.get(), "TYPE I"), "200 Type set to I");
  // Two held again: the next login closes the oldest, the second.
  auto fifth = Connect();
  ASSERT_EQ(Login(fifth.get(), "mal", "pw").substr(0, 4), "230 ");
  EXPECT_TRUE(second->socket().WaitPeerClosed(10000));
  EXPECT_EQ(m_server->CountInLog(kNewerLogin), 2u);
  EXPECT_EQ(Ask(fourth.get(), "TYPE I"), "200 Type set to I");
}

INSTANTIATE_TEST_SUITE_P(Paths, FloodTest, ::testing::ValuesIn(kAllPaths), PathName);

}  // namespace
}  // namespace strova::e2e
