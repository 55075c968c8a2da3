#include "net/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace strova {
namespace {

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

int Option(int fd, int level, int option) {
  int value = -1;
  socklen_t len = sizeof value;
  getsockopt(fd, level, option, &value, &len);
  return value;
}

TEST(ListenSocket, AcceptedSocketsKeepTheSystemBufferSizes) {
  CListenSocket listener;
  const char* step = "";
  ASSERT_TRUE(listener.Open(0, &step)) << step;
  int peer = Connect(listener.port());
  int fd = listener.Accept();
  ASSERT_GE(fd, 0);
  // Sizes of 0 would leave the minimum (4608 send, 2304 receive); the
  // system's defaults are far above it.
  EXPECT_GT(Option(fd, SOL_SOCKET, SO_SNDBUF), 4608);
  EXPECT_GT(Option(fd, SOL_SOCKET, SO_RCVBUF), 2304);
  // Linger 0 is inherited: the accepted socket resets when closed.
  linger value{};
  socklen_t len = sizeof value;
  getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &len);
  EXPECT_EQ(value.l_onoff, 1);
  EXPECT_EQ(value.l_linger, 0);
  close(fd);
  close(peer);
}

// The peer's address and port come from the accept itself: the data
// servers ask the socket for neither afterwards.
TEST(ListenSocket, AcceptNamesThePeersAddressAndPort) {
  CListenSocket listener;
  const char* step = "";
  ASSERT_TRUE(listener.Open(0, &step)) << step;
  int peer = Connect(listener.port());
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(peer, reinterpret_cast<sockaddr*>(&local), &len), 0);
  std::string address;
  uint16_t port = 0;
  int fd = listener.Accept(&address, &port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(port, ntohs(local.sin_port));
  close(fd);
  close(peer);
}

// Every accepted socket sends each message at once and notices a vanished
// peer within about two minutes, whichever socket call gives it the options.
TEST(ListenSocket, AcceptedSocketsSendAtOnceAndProbeIdlePeers) {
  CListenSocket listener;
  const char* step = "";
  ASSERT_TRUE(listener.Open(0, &step)) << step;
  for (int i = 0; i < 2; ++i) {
    int peer = Connect(listener.port());
    int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(Option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPCNT), 6);
    close(fd);
    close(peer);
  }
}

TEST(ListenSocket, ShutdownEndsABlockedAccept) {
  CListenSocket listener;
  const char* step = "";
  ASSERT_TRUE(listener.Open(0, &step));
  // Starts at 0 so that the -1 checked below can only have come from Accept.
  int result = 0;
  std::thread acceptor([&] { result = listener.Accept(); });
  // Gives the thread time to block in Accept. If it is slower than that, Accept meets a socket
  // already shut down and must return -1 as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(listener.Shutdown());
  acceptor.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(listener.Accept(), -1);
  EXPECT_TRUE(listener.Close());
}

}  // namespace
}  // namespace strova
