// A blocking TCP peer on loopback for the tests: raw bytes in and out, from
// any address of 127.0.0.0/8, with a receive time-out so that a missing reply
// fails instead of hanging. A signal that interrupts a send or receive (the
// fuzzers' timers) is not an end of the connection: the call is made again.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace strova {

class LoopbackPeer {
 public:
  // receive_buffer: the socket's receive buffer size when not 0, so that a
  // peer that stops reading stops the server's sends soon. source: the
  // loopback address to connect from (any of 127.0.0.0/8), else 127.0.0.1.
  explicit LoopbackPeer(int port, int receive_buffer = 0, const char* source = nullptr) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, source, &local.sin_addr);
      bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    timeval tv{10, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_bConnected = connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!m_bConnected) m_nConnectError = errno;
    // A signal (a fuzzer's timer) may interrupt the connect, which then goes
    // on by itself: wait for its outcome.
    if (!m_bConnected && m_nConnectError == EINTR) {
      pollfd p{m_fd, POLLOUT, 0};
      int ready;
      do {
        ready = poll(&p, 1, 10000);
      } while (ready < 0 && errno == EINTR);
      int error = ETIMEDOUT;
      socklen_t len = sizeof error;
      if (ready > 0) getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len);
      m_bConnected = error == 0;
      m_nConnectError = error;
    }
  }
  ~LoopbackPeer() {
    if (m_fd >= 0) close(m_fd);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  bool connected() const { return m_bConnected; }
  int fd() const { return m_fd; }
  // Why the connect failed (an errno value), 0 when it did not.
  int connect_error() const { return m_nConnectError; }

  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t r = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      sent += static_cast<size_t>(r);
    }
    return true;
  }
  // Reads exactly n bytes; false on end of stream, reset or time-out.
  bool ReadExact(size_t n, std::string* out) {
    out->clear();
    while (out->size() < n) {
      char buf[65536];
      ssize_t r = recv(m_fd, buf, std::min(sizeof buf, n - out->size()), 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      out->append(buf, r);
    }
    return true;
  }
  // Plain mode: one reply, up to and including its zero byte.
  bool ReadPlainReply(std::string* out) {
    out->clear();
    char c;
    while (true) {
      ssize_t r = recv(m_fd, &c, 1, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      out->push_back(c);
      if (c == '\0') return true;
    }
  }
 protected:
  int m_fd = -1;
  bool m_bConnected = false;
  int m_nConnectError = 0;
};

}  // namespace strova
