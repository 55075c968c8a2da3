/*
 * Connects one TCP socket and moves bytes over it, bounding the waits by deadlines. Connect tries
 * the resolved addresses through ConnectTo on a non-blocking socket, then makes the connected one
 * blocking with kernel timeouts. Sending ends in SendAll; reading ends in Receive, either straight
 * into the caller's buffer or through Fill into m_pending, from which bytes are taken by moving
 * m_nConsumed forward. Surplus bytes stay there for the next read, so different kinds of read can
 * follow each other. A failed send or read leaves its text in m_strError.
 */
#include "client/frame_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "wire/packet_buffer.h"

namespace strova {
namespace {

// The steady clock is used so that setting the system time neither shortens nor stretches a
// deadline.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The addresses of `host` (a name, an IPv4 or IPv6 address), in the order
// the resolver gives them.
bool Resolve(const std::string& host, uint16_t port, addrinfo** out, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as digits, so no service name lookup is needed.
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, out);
  if (rc != 0 || *out == nullptr) {
    *error = "cannot resolve " + host + ": " + gai_strerror(rc);
    return false;
  }
  return true;
}

// `text` as an address of `family` with port 0, for bind.
bool LocalAddress(const std::string& text, int family, sockaddr_storage* out, socklen_t* len) {
  *out = sockaddr_storage();
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(out);
    a->sin6_family = AF_INET6;
    *len = sizeof *a;
    return inet_pton(AF_INET6, text.c_str(), &a->sin6_addr) == 1;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(out);
  a->sin_family = AF_INET;
  *len = sizeof *a;
  return inet_pton(AF_INET, text.c_str(), &a->sin_addr) == 1;
}

}  // namespace

std::string EncodeLengthField(uint64_t length) {
  // The string has its full size before the writer starts, because the writer fills its storage in
  // place.
  std::string field(kLengthFieldSize, '\0');
  CMemWriter writer(field.data(), kLengthFieldSize);
  writer.WriteInt64(length);
  return field;
}

CFrameSocket::~CFrameSocket() { Close(); }

// Returns false so that a caller can record the error and leave in one statement.
bool CFrameSocket::Fail(const std::string& what) {
  m_strError = what;
  return false;
}

// Makes one attempt at one address. Each failure leaves m_fd at -1, so Connect can go straight on
// to the next address.
bool CFrameSocket::ConnectTo(const sockaddr* addr, socklen_t addr_len, const std::string& host,
                             uint16_t port, int timeout_ms) {
  m_bPeerClosed = false;
  m_fd = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_fd < 0) return Fail(std::string("socket: ") + strerror(errno));
  // An IPv6 address is bracketed to keep its colons apart from the port's: "::1" and 2100 give
  // "[::1]:2100".
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  if (!m_strLocalAddress.empty()) {
    sockaddr_storage local{};
    socklen_t local_len = 0;
    // inet_pton leaves errno alone when the text is not an address of the family. Clearing it
    // first lets the message below tell that case from a failed bind.
    errno = 0;
    if (!LocalAddress(m_strLocalAddress, addr->sa_family, &local, &local_len) ||
        bind(m_fd, reinterpret_cast<sockaddr*>(&local), local_len) != 0) {
      std::string why = errno != 0 ? strerror(errno) : "not an address of the server's family";
      Reset();
      return Fail("bind " + m_strLocalAddress + ": " + why);
    }
  }
  if (connect(m_fd, addr, addr_len) != 0) {
    if (errno != EINPROGRESS) {
      m_bPeerClosed = errno == ECONNRESET;
      // The error text is taken before Reset, whose system calls may overwrite errno.
      std::string why = strerror(errno);
      Reset();
      return Fail("connect " + where + ": " + why);
    }
    if (!WaitFor(POLLOUT, NowMs() + timeout_ms, "connect")) {
      Reset();
      return false;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    // Writable only means that the attempt has ended, well or badly; SO_ERROR holds which of the
    // two.
    getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) {
      m_bPeerClosed = so_error == ECONNRESET;
      Reset();
      return Fail("connect " + where + ": " + strerror(so_error));
    }
  }
  return true;
}

bool CFrameSocket::Connect(const std::string& host, uint16_t port, int timeout_ms) {
  Close();
  m_bPeerClosed = false;
  addrinfo* found = nullptr;
  std::string error;
  if (!Resolve(host, port, &found, &error)) return Fail(error);
  // A name with several addresses (localhost: ::1 and 127.0.0.1) is tried
  // address by address; the last failure is the one reported.
  bool connected = false;
  // Each address gets the whole timeout_ms anew: two silent addresses at 5000 ms take about 10
  // seconds to fail.
  for (addrinfo* ai = found; ai != nullptr && !connected; ai = ai->ai_next) {
    connected = ConnectTo(ai->ai_addr, ai->ai_addrlen, host, port, timeout_ms);
  }
  freeaddrinfo(found);
  if (!connected) return false;
  // Command lines are small and answered one by one: send them at once.
  int one = 1;
  setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // From here on the socket blocks, with the timeout as the kernel's own
  // limit on each wait: a bulk transfer then costs one system call per
  // block instead of a failed try, a poll and a retry.
  fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
  ApplyTimeout();
  return true;
}

void CFrameSocket::set_timeout_ms(int timeout_ms) {
  m_nTimeoutMs = timeout_ms;
  // On a closed socket the value is only stored; Connect applies it once the connection stands.
  if (m_fd >= 0) ApplyTimeout();
}

void CFrameSocket::ApplyTimeout() {
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
  timeval tv{m_nTimeoutMs / 1000, (m_nTimeoutMs % 1000) * 1000};
  setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool CFrameSocket::WaitUnlessFull(short events, int64_t deadline_ms, const char* what,
                                  int* flags) {
  // The slack covers the clock's tick between computing a deadline of one
  // whole timeout and arriving here.
  constexpr int kSlackMs = 2;
  // With a 10000 ms timeout, 9999 ms left lets the call block by itself, its kernel limit being
  // about the same. With 7000 ms left, after a partial transfer, that limit would overrun the
  // deadline, so poll does the waiting. Timeouts of 2 ms or less always use poll; this matters for
  // 0, which the kernel takes as no limit at all.
  if (m_nTimeoutMs > kSlackMs && deadline_ms - NowMs() >= m_nTimeoutMs - kSlackMs) {
    *flags = 0;
    return true;
  }
  *flags = MSG_DONTWAIT;
  return WaitFor(events, deadline_ms, what);
}

bool CFrameSocket::WaitFor(short events, int64_t deadline_ms, const char* what) {
  for (;;) {
    // Computed anew on each turn, so a signal that interrupts poll does not restart the wait. When
    // poll itself times out, the next turn ends here.
    int64_t left = deadline_ms - NowMs();
    if (left <= 0) return Fail(std::string("timed out waiting for ") + what);
    pollfd p{m_fd, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return Fail(std::string("poll: ") + strerror(errno));
  }
}

bool CFrameSocket::SendAll(std::string_view bytes) {
  if (m_fd < 0) return Fail("not connected");
  // One deadline covers the whole call and is not extended when some bytes get through. An empty
  // input succeeds without touching the socket.
  int64_t deadline = NowMs() + m_nTimeoutMs;
  size_t sent = 0;
  while (sent < bytes.size()) {
    int flags = 0;
    if (!WaitUnlessFull(POLLOUT, deadline, "send", &flags)) return false;
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, flags | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket's timeout passed: the deadline decides on the next turn.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (errno == EPIPE || errno == ECONNRESET) m_bPeerClosed = true;
    return Fail(std::string("send: ") + strerror(errno));
  }
  return true;
}

bool CFrameSocket::SendFrame(std::string_view payload) {
  // Header and payload are joined first: with TCP_NODELAY set, two sends could leave as two
  // packets. A 5-byte payload makes a 13-byte frame.
  std::string frame = EncodeLengthField(payload.size());
  frame.append(payload);
  return SendAll(frame);
}

bool CFrameSocket::Fill(int64_t deadline_ms) {
  char chunk[65536];
  size_t got = 0;
  // Received into a separate block first, so a failure leaves the buffered bytes and m_nConsumed
  // as they were.
  if (!Receive(chunk, sizeof chunk, deadline_ms, &got)) return false;
  // What was consumed goes once per receive, not once per message.
  m_pending.erase(0, m_nConsumed);
  m_nConsumed = 0;
  m_pending.append(chunk, got);
  return true;
}

bool CFrameSocket::Receive(char* buf, size_t max, int64_t deadline_ms, size_t* got) {
  if (m_fd < 0) return Fail("not connected");
  for (;;) {
    int flags = 0;
    if (!WaitUnlessFull(POLLIN, deadline_ms, "the server", &flags)) return false;
    ssize_t n = recv(m_fd, buf, max, flags);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return true;
    }
    // A count of 0 means the peer closed in an orderly way. This holds only for a `max` above 0,
    // since asking for no bytes also returns 0.
    if (n == 0) {
      m_bPeerClosed = true;
      return Fail("connection closed by the server");
    }
    // EAGAIN comes from the kernel's timeout or from a non-blocking try that found nothing; the
    // deadline check at the top of the loop decides whether to go on.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    if (errno == ECONNRESET) m_bPeerClosed = true;
    return Fail(std::string("receive: ") + strerror(errno));
  }
}

bool CFrameSocket::ReadExact(size_t n, std::string* out) {
  int64_t deadline = NowMs() + m_nTimeoutMs;
  // Bytes that arrived before a failure stay buffered, and `out` is assigned only once all n are
  // there. With n at 0 nothing is received.
  while (Buffered() < n) {
    if (!Fill(deadline)) return false;
  }
  out->assign(m_pending, m_nConsumed, n);
  m_nConsumed += n;
  return true;
}

bool CFrameSocket::ReadLengthField(uint64_t* value) {
  std::string field;
  if (!ReadExact(kLengthFieldSize, &field)) return false;
  *value = 0;
  CMemReader(field.data()).ReadInt64(value);
  return true;
}

bool CFrameSocket::ReadSome(char* buf, size_t max, size_t* got) {
  // With nothing buffered the bytes go straight into the caller's buffer.
  if (Buffered() == 0) return Receive(buf, max, NowMs() + m_nTimeoutMs, got);
  *got = std::min(max, Buffered());
  memcpy(buf, m_pending.data() + m_nConsumed, *got);
  m_nConsumed += *got;
  return true;
}

bool CFrameSocket::NextOrEnd(bool* ended) {
  *ended = false;
  if (Buffered() != 0) return true;
  // The byte that Fill receives stays in m_pending, so the next read starts with it.
  if (Fill(NowMs() + m_nTimeoutMs)) return true;
  if (!m_bPeerClosed) return false;
  *ended = true;
  return true;
}

bool CFrameSocket::ReadFrame(std::string* payload, size_t max_payload) {
  uint64_t length = 0;
  if (!ReadLengthField(&length)) return false;
  // Checked before the cast and before any payload is buffered, so a huge length cannot make
  // ReadExact collect without end. The length field is consumed by then, so the stream is no
  // longer at a frame boundary after this failure.
  if (length > max_payload) {
    return Fail("frame length " + std::to_string(length) + " exceeds " +
                std::to_string(max_payload));
  }
  return ReadExact(static_cast<size_t>(length), payload);
}

bool CFrameSocket::ReadUntil(char terminator, std::string* out, size_t max_bytes) {
  int64_t deadline = NowMs() + m_nTimeoutMs;
  size_t scanned = 0;  // counted from the first unconsumed byte
  for (;;) {
    size_t pos = m_pending.find(terminator, m_nConsumed + scanned);
    // The terminator counts towards max_bytes: with a limit of 10 it may sit at offset 9 but not
    // at 10.
    if (pos != std::string::npos && pos - m_nConsumed < max_bytes) {
      out->assign(m_pending, m_nConsumed, pos + 1 - m_nConsumed);
      m_nConsumed = pos + 1;
      return true;
    }
    if (Buffered() >= max_bytes) {
      return Fail("no terminator within " + std::to_string(max_bytes) + " bytes");
    }
    // The next search skips what was already looked at. Fill moves the unconsumed bytes to the
    // front and sets m_nConsumed to 0, and the offset stays right because it is relative to
    // m_nConsumed.
    scanned = Buffered();
    if (!Fill(deadline)) return false;
  }
}

bool CFrameSocket::HasInput(int timeout_ms) {
  if (Buffered() != 0) return true;
  if (m_fd < 0) return false;
  // Poll only looks and takes no bytes, and a false result leaves last_error() unchanged.
  pollfd p{m_fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

bool CFrameSocket::WaitPeerClosed(int timeout_ms) {
  // One deadline for the whole wait, so a peer that keeps sending cannot prolong it. The loop ends
  // when Fill fails, and m_bPeerClosed then tells a close from a timeout.
  int64_t deadline = NowMs() + timeout_ms;
  DropBuffered();
  while (Fill(deadline)) DropBuffered();
  return m_bPeerClosed;
}

std::string CFrameSocket::PeerAddress() const {
  // sockaddr_storage has room for either family; ss_family then decides which address field is
  // read.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (m_fd < 0 || getpeername(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
  const void* where = addr.ss_family == AF_INET6 ? static_cast<const void*>(&v6->sin6_addr)
                                                 : static_cast<const void*>(&v4->sin_addr);
  if (inet_ntop(addr.ss_family, where, text, sizeof text) == nullptr) return "";
  return text;
}

void CFrameSocket::ShutdownWrite() {
  if (m_fd >= 0) shutdown(m_fd, SHUT_WR);
}

void CFrameSocket::Close() {
  if (m_fd < 0) return;
  // Only m_fd and the buffer are cleared here, so last_error() and peer_closed() can still be
  // asked after closing.
  shutdown(m_fd, SHUT_WR);
  close(m_fd);
  m_fd = -1;
  // Leftover bytes must go with the connection, or the first read on the next one would return
  // them.
  DropBuffered();
}

void CFrameSocket::Reset() {
  if (m_fd < 0) return;
  // Linger switched on with a time of 0 makes close drop unsent data and send a reset instead of
  // the normal ending.
  linger lg{1, 0};
  setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(m_fd);
  m_fd = -1;
  DropBuffered();
}

}  // namespace strova
