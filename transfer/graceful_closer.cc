#include "transfer/graceful_closer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "net/start_thread.h"

namespace strova {
namespace {

// Reads and drops what the peer has sent. True once the connection has
// ended (the peer's end of stream, or an error).
bool DrainEnded(int fd) {
  char scratch[16384];
  // Bounded, so that a peer that keeps sending cannot hold the thread.
  for (int round = 0; round < 64; ++round) {
    ssize_t got = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
  return false;
}

}  // namespace

CGracefulCloser::CGracefulCloser() : m_hWakeEvent(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (m_hWakeEvent.valid()) {
    m_Thread = StartThread([this] { CloserThreadProc(); }, "CGracefulCloser::CGracefulCloser");
  }
}

CGracefulCloser::~CGracefulCloser() {
  {
    std::lock_guard<std::mutex> lock(m_csSockets);
    m_bStop = true;
  }
  uint64_t one = 1;
  if (m_hWakeEvent.valid()) (void)!write(m_hWakeEvent.get(), &one, sizeof one);
  if (m_Thread.joinable()) m_Thread.join();
}

void CGracefulCloser::Close(ScopedFd socket) {
  if (!socket.valid()) return;
  shutdown(socket.get(), SHUT_WR);
  if (!m_Thread.joinable()) {
    // No thread to wait on: drop what has arrived so far and close now.
    DrainEnded(socket.get());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_csSockets);
    m_NewSockets.push_back(
        Closing{std::move(socket), std::chrono::steady_clock::now() + kGracefulCloseTime});
  }
  uint64_t one = 1;
  (void)!write(m_hWakeEvent.get(), &one, sizeof one);
}

void CGracefulCloser::CloserThreadProc() {
  std::vector<Closing> held;
  std::vector<pollfd> fds;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_csSockets);
      if (m_bStop) return;
      for (Closing& closing : m_NewSockets) held.push_back(std::move(closing));
      m_NewSockets.clear();
    }
    auto now = std::chrono::steady_clock::now();
    int timeout = -1;
    fds.assign(1, pollfd{m_hWakeEvent.get(), POLLIN, 0});
    for (const Closing& closing : held) {
      fds.push_back(pollfd{closing.socket.get(), POLLIN, 0});
      auto left = std::chrono::ceil<std::chrono::milliseconds>(closing.deadline - now).count();
      int wait = static_cast<int>(std::max<int64_t>(left, 0));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      // Out of memory for the wait: try again shortly rather than drop them.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (fds[0].revents != 0) {
      uint64_t count;
      (void)!read(m_hWakeEvent.get(), &count, sizeof count);
    }
    now = std::chrono::steady_clock::now();
    size_t kept = 0;
    for (size_t i = 0; i < held.size(); ++i) {
      bool ended = now >= held[i].deadline || (fds[i + 1].revents != 0 && DrainEnded(fds[i + 1].fd));
      if (ended) {
        held[i].socket.Close();
      } else {
        if (kept != i) held[kept] = std::move(held[i]);
        ++kept;
      }
    }
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(kept), held.end());
  }
}

CGracefulCloser& GetGracefulCloser() {
  // Never destroyed, for the same reason as the passive port pool: channels
  // may still end while the process-wide objects are destroyed at exit.
  // Connections it still holds then are closed with the process.
  static CGracefulCloser* const closer = new CGracefulCloser();
  return *closer;
}

}  // namespace strova
