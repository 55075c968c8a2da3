// The client's framed connection against a loopback peer in the test: reads
// that arrive in pieces, frames at their size limit, timeouts and peer closes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/command_client.h"
#include "client/frame_socket.h"

namespace strova {
namespace {

// A listening loopback socket and the one connection accepted from it.
class Peer {
 public:
  // The port stays zero, so bind picks a free one and getsockname reads it back for port().
  Peer() {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(m_listen, 4);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
  }
  ~Peer() {
    if (m_conn >= 0) close(m_conn);
    close(m_listen);
  }
  uint16_t port() const { return m_port; }
  void Accept() { m_conn = accept(m_listen, nullptr, nullptr); }
  // MSG_NOSIGNAL turns a send to a closed connection into a failed check instead of a SIGPIPE that
  // ends the test program.
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(m_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string Receive(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = recv(m_conn, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }
  void Close() {
    close(m_conn);
    // Without the reset the destructor would close the same descriptor twice.
    m_conn = -1;
  }

 private:
  int m_listen = -1;
  int m_conn = -1;
  uint16_t m_port = 0;
};

class FrameSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The kernel completes the connection from the listen queue, so Connect can return before
    // Accept runs on this same thread.
    ASSERT_TRUE(m_socket.Connect("127.0.0.1", m_peer.port(), 5000)) << m_socket.last_error();
    m_peer.Accept();
    m_socket.set_timeout_ms(5000);
  }
  Peer m_peer;
  CFrameSocket m_socket;
};

TEST(LengthFieldTest, LowWordFirstEachBigEndian) {
  EXPECT_EQ(EncodeLengthField(5), std::string("\0\0\0\x05\0\0\0\0", 8));
  // Both words are 1 here, which shows that the high word is carried; the order of the words shows
  // only in the 5 above.
  EXPECT_EQ(EncodeLengthField((uint64_t{1} << 32) + 1), std::string("\0\0\0\x01\0\0\0\x01", 8));
}

TEST_F(FrameSocketTest, SendFramePrefixesTheLength) {
  ASSERT_TRUE(m_socket.SendFrame("hello"));
  EXPECT_EQ(m_peer.Receive(13), std::string("\0\0\0\x05\0\0\0\0hello", 13));
}

TEST_F(FrameSocketTest, FrameArrivingInPiecesIsReadWhole) {
  // Frames of 11, 8 and 9 bytes follow each other without a gap, so no read may lose bytes of the
  // next frame. The empty one must succeed and clear the "abc" left in payload.
  std::string frame = EncodeLengthField(3) + "abc" + EncodeLengthField(0) + EncodeLengthField(1) + "z";
  for (char c : frame) m_peer.Send(std::string(1, c));
  std::string payload;
  ASSERT_TRUE(m_socket.ReadFrame(&payload)) << m_socket.last_error();
  EXPECT_EQ(payload, "abc");
  ASSERT_TRUE(m_socket.ReadFrame(&payload));
  EXPECT_EQ(payload, "");
  ASSERT_TRUE(m_socket.ReadFrame(&payload));
  EXPECT_EQ(payload, "z");
}

TEST_F(FrameSocketTest, FrameLengthLimit) {
  // Sending and reading share this thread, so the socket buffers must take the whole frame before
  // ReadFrame starts.
  m_peer.Send(EncodeLengthField(kMaxFramePayload) + std::string(kMaxFramePayload, 'x'));
  std::string payload;
  ASSERT_TRUE(m_socket.ReadFrame(&payload)) << m_socket.last_error();
  EXPECT_EQ(payload.size(), kMaxFramePayload);

  // Only the header is sent: the refusal has to come from the length alone, since waiting for a
  // payload would end in a timeout without "exceeds".
  m_peer.Send(EncodeLengthField(kMaxFramePayload + 1));
  EXPECT_FALSE(m_socket.ReadFrame(&payload));
  EXPECT_NE(m_socket.last_error().find("exceeds"), std::string::npos);
}

TEST_F(FrameSocketTest, ReadUntilKeepsWhatFollows) {
  m_peer.Send(std::string("one\r\n\0two\r\n\0", 12));
  std::string text;
  ASSERT_TRUE(m_socket.ReadUntil('\0', &text));
  EXPECT_EQ(text, std::string("one\r\n\0", 6));
  ASSERT_TRUE(m_socket.ReadUntil('\0', &text));
  EXPECT_EQ(text, std::string("two\r\n\0", 6));
}

TEST_F(FrameSocketTest, TimeoutIsAnError) {
  // The peer stays connected but silent, so the wait runs out and peer_closed() must stay false.
  m_socket.set_timeout_ms(50);
  std::string text;
  EXPECT_FALSE(m_socket.ReadExact(1, &text));
  EXPECT_NE(m_socket.last_error().find("timed out"), std::string::npos);
  EXPECT_FALSE(m_socket.peer_closed());
}

TEST_F(FrameSocketTest, PeerCloseIsSeen) {
  // Two of the three bytes wanted arrive before the end of the stream, so the read fails on the
  // close and not on the timeout.
  m_peer.Send("ab");
  m_peer.Close();
  std::string text;
  EXPECT_FALSE(m_socket.ReadExact(3, &text));
  EXPECT_TRUE(m_socket.peer_closed());
}

TEST(FrameSocketConnectTest, RefusedPortIsAnError) {
  uint16_t port;
  {
    // The inner block frees the port again, which leaves a number where nothing is expected to
    // listen.
    Peer peer;
    port = peer.port();
  }
  CFrameSocket socket;
  EXPECT_FALSE(socket.Connect("127.0.0.1", port, 5000));
  EXPECT_NE(socket.last_error().find("connect 127.0.0.1:"), std::string::npos);
}

// IPv6: a listener of the test's own on ::1 (the service listens on IPv4
// unless told otherwise), reached by its address and named back by it.
TEST(FrameSocketConnectTest, ConnectsOverIpv6) {
  const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(listener);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t port = ntohs(addr.sin6_port);
  CFrameSocket client;
  ASSERT_TRUE(client.Connect("::1", port, 5000)) << client.last_error();
  const int conn = accept(listener, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  EXPECT_EQ(client.PeerAddress(), "::1");
  ASSERT_EQ(send(conn, "ab", 2, MSG_NOSIGNAL), 2);
  std::string text;
  EXPECT_TRUE(client.ReadExact(2, &text)) << client.last_error();
  EXPECT_EQ(text, "ab");
  close(conn);
  close(listener);
  // A closed IPv6 port names the address in brackets.
  CFrameSocket refused;
  EXPECT_FALSE(refused.Connect("::1", port, 5000));
  EXPECT_NE(refused.last_error().find("connect [::1]:"), std::string::npos) << refused.last_error();
}

// Plain-mode replies need no cipher: text, CR LF and a zero byte each.
TEST(CommandClientTest, PlainModeRepliesEndAtTheZeroByte) {
  Peer peer;
  CCommandClient client(ChannelMode::kPlain, 5000);
  // Connect also waits for the greeting, so the peer has to accept and send from another thread.
  // The join comes before this thread uses peer again.
  std::thread greeter([&peer] {
    peer.Accept();
    // The literal is split because "\0502" would be read as the octal escape \050 and a "2". The
    // 23 bytes are 14 for the greeting and 9 for the second reply, which must be kept for
    // ReadReply.
    peer.Send(std::string("220 Welcome\r\n\0" "502 No\r\n\0", 23));
  });
  ASSERT_TRUE(client.Connect("127.0.0.1", peer.port())) << client.last_error();
  greeter.join();
  EXPECT_EQ(client.welcome().text, "220 Welcome");
  EXPECT_EQ(client.welcome().code, 220);
  CommandReply reply;
  ASSERT_TRUE(client.ReadReply(&reply));
  EXPECT_EQ(reply.text, "502 No");
  EXPECT_EQ(reply.wire, std::string("502 No\r\n\0", 9));

  ASSERT_TRUE(client.Send("syst"));
  // Commands carry a length header even in plain mode: 8 bytes, then 6 for "syst" with its CR LF.
  EXPECT_EQ(peer.Receive(14), EncodeLengthField(6) + "syst\r\n");
}

TEST(CommandClientTest, ReplyCode) {
  EXPECT_EQ(ReplyCode("226 Transfer complete."), 226);
  EXPECT_EQ(ReplyCode("22"), 0);
  EXPECT_EQ(ReplyCode("2x6 no"), 0);
}

}  // namespace
}  // namespace strova
