// CGracefulCloser: ends the data connections whose last bytes have been
// handed to the kernel. Each is shut down for writing, so that the kernel
// still delivers what is queued and then the end of the stream, and closed
// once the peer has closed its side, or at the latest after
// kGracefulCloseTime. Whatever the peer sends meanwhile is read and dropped:
// a socket closed with unread bytes sends a reset, and the peer would lose
// the data still on its way. One thread serves every connection, so that a
// data channel can be deleted as soon as its transfer has ended.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/scoped_fd.h"

namespace strova {

inline constexpr std::chrono::seconds kGracefulCloseTime{10};

class CGracefulCloser {
 public:
  CGracefulCloser();
  // Ends the thread; connections still held get the system's orderly close.
  ~CGracefulCloser();
  CGracefulCloser(const CGracefulCloser&) = delete;
  CGracefulCloser& operator=(const CGracefulCloser&) = delete;

  // Takes a connected socket whose last bytes have been sent. Any thread.
  void Close(ScopedFd socket);

 private:
  struct Closing {
    ScopedFd socket;
    std::chrono::steady_clock::time_point deadline;
  };

  void CloserThreadProc();

  std::mutex m_csSockets;
  // Handed over and not yet taken by the thread.
  std::vector<Closing> m_NewSockets;
  bool m_bStop = false;
  ScopedFd m_hWakeEvent;
  std::jthread m_Thread;
};

// The process-wide closer, created on first use and never destroyed.
CGracefulCloser& GetGracefulCloser();

}  // namespace strova
