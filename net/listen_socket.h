// CListenSocket: the listening TCP/IPv4 socket of an engine, with a blocking
// accept for the accept thread that another thread can interrupt.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace strova {

class CListenSocket {
 public:
  CListenSocket() = default;
  ~CListenSocket();
  CListenSocket(const CListenSocket&) = delete;
  CListenSocket& operator=(const CListenSocket&) = delete;

  // Creates the socket with linger 0 (inherited by accepted sockets), binds it
  // to any local IPv4 address and port (0 = any free port) and listens with the
  // system's largest backlog. False with *step naming the failed step
  // ("socket", "setsockopt", "bind", "listen").
  bool Open(uint16_t port, const char** step);
  // The bound port (useful after Open(0)).
  uint16_t port() const { return m_port; }

  // Blocks for one connection; returns its descriptor (with TCP keep-alive on,
  // so that a peer that vanished frees its slot), or -1 when the accept failed
  // or the socket was shut down. *peer_address (may be null) gets the peer's
  // IPv4 address in network byte order.
  int Accept(uint32_t* peer_address = nullptr);

  // Makes a blocked Accept return and every later Accept fail. Safe from any
  // thread. False when the socket was not open.
  bool Shutdown();
  // True once Shutdown was called or when the socket is not open: a failed
  // Accept then means the accept thread should end.
  bool is_shut_down() const;
  // Closes the descriptor (linger 0). Only once no thread is in Accept.
  bool Close();

 private:
  std::atomic<int> m_fd{-1};
  std::atomic<bool> m_bShutdown{false};
  uint16_t m_port = 0;
};

}  // namespace strova
