// TestPeer: a loopback peer for the server tests that also speaks the
// engine's framing and the replies of both modes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "net/frame.h"
#include "tests/support/loopback_peer.h"

namespace strova {

class TestPeer : public LoopbackPeer {
 public:
  using LoopbackPeer::LoopbackPeer;

  bool SendFrame(const std::string& payload) { return Send(Frame(payload)); }
  // Ends the sending side: the server reads the end of the stream.
  void ShutdownSend() { shutdown(m_fd, SHUT_WR); }
  // Everything until the server closes; false on a time-out or reset.
  bool ReadToEnd(std::string* out) {
    out->clear();
    char buf[65536];
    while (true) {
      ssize_t r = recv(m_fd, buf, sizeof buf, 0);
      if (r == 0) return true;
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      out->append(buf, r);
    }
  }
  static std::string Frame(const std::string& payload) {
    std::string out(kLengthFieldSize, '\0');
    WriteLengthField(out.data(), static_cast<int32_t>(payload.size()));
    return out + payload;
  }

  // Encoded mode: one frame's payload.
  bool ReadFrame(std::string* payload) {
    std::string head;
    if (!ReadExact(kLengthFieldSize, &head)) return false;
    return ReadExact(ReadLengthField(head.data()), payload);
  }
  // True when bytes (or the end of the stream) arrive within timeout_ms.
  bool HasInput(int timeout_ms) {
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
  }
  // The result of a 1-byte receive: 0 for an orderly end of stream.
  ssize_t RecvOne() {
    char c;
    return recv(m_fd, &c, 1, 0);
  }
  // True when the server reset the connection. A reset that arrives before
  // connect has returned makes connect itself fail.
  bool SeesReset() {
    if (!m_bConnected) return m_nConnectError == ECONNRESET;
    char c;
    ssize_t r = recv(m_fd, &c, 1, 0);
    return r < 0 && errno == ECONNRESET;
  }
  // True when the server closed or reset the connection (no data first).
  bool SeesClose() {
    if (!m_bConnected) return m_nConnectError == ECONNRESET;
    char c;
    ssize_t r = recv(m_fd, &c, 1, 0);
    return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

};

}  // namespace strova
