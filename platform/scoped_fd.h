// ScopedFd: owns one descriptor (a socket or an eventfd) and closes it once,
// when it is replaced, released or destroyed. A connection that is refused or
// broken is closed with CloseReset, which discards what is still queued.
#pragma once

#include <utility>

namespace strova {

class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : m_fd(fd) {}
  ~ScopedFd() { Close(); }
  ScopedFd(ScopedFd&& other) noexcept : m_fd(other.Release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(m_fd, -1); }
  // Closes the current descriptor (the system's orderly close) and takes fd.
  void Reset(int fd = -1);
  void Close() { Reset(); }
  // Closes a socket with linger on and a timeout of 0: the peer sees a reset.
  void CloseReset();

 private:
  int m_fd = -1;
};

}  // namespace strova
