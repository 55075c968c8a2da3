#include "net/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/ip_info.h"

namespace strova {

CListenSocket::~CListenSocket() {
  Shutdown();
  Close();
}

bool CListenSocket::Open(uint16_t port, const char** step, const ListenAddress& address) {
  m_strError.clear();
  int fd = address.Bind(port, SOCK_CLOEXEC, step);
  auto fail = [&](const char* failed) {
    m_strError = std::string(failed) + " " + address.WithPort(port) + ": " + std::strerror(errno);
    *step = failed;
    if (fd >= 0) ::close(fd);
    return false;
  };
  if (fd < 0) return fail(*step);
  // The send and receive buffer sizes stay at the system's defaults: a size of
  // 0 would shrink the socket buffers to their minimum on this platform.
  linger reset{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) return fail("setsockopt");
  // Accepted sockets inherit the options of the listening one, so they are
  // set once here rather than on every connection. Every message is written
  // whole: none may wait for the peer's acknowledgement of the one before.
  // A peer that vanished without a word is noticed within about two minutes.
  int one = 1, idle = 60, interval = 10, count = 6;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0) {
    return fail("setsockopt");
  }
  if (::listen(fd, SOMAXCONN) != 0) return fail("listen");
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  m_bShutdown = false;
  m_fd = fd;
  return true;
}

int CListenSocket::Accept(std::string* peer_address, uint16_t* peer_port) {
  int fd = m_fd.load();
  if (fd < 0 || m_bShutdown.load()) return -1;
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  int client = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
  if (client < 0) {
    // Out of descriptors or memory: let the system breathe instead of spinning.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) usleep(10000);
    return -1;
  }
  if (m_bShutdown.load()) {
    ::close(client);
    return -1;
  }
  if (peer_address != nullptr) *peer_address = AddressText(reinterpret_cast<const sockaddr*>(&peer));
  if (peer_port != nullptr) {
    *peer_port = ntohs(peer.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port
                                                  : reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
  }
  return client;
}

bool CListenSocket::Shutdown() {
  int fd = m_fd.load();
  if (fd < 0) return false;
  m_bShutdown = true;
  // On this platform shutting a listening socket down wakes a blocked accept.
  ::shutdown(fd, SHUT_RDWR);
  return true;
}

bool CListenSocket::is_shut_down() const { return m_bShutdown.load() || m_fd.load() < 0; }

bool CListenSocket::Close() {
  int fd = m_fd.exchange(-1);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

}  // namespace strova
