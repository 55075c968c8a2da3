// CListenSocket: the listening TCP socket of an engine (IPv4 or IPv6), with a
// blocking accept for the accept thread that another thread can interrupt.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "net/listen_address.h"

namespace strova {

class CListenSocket {
 public:
  CListenSocket() = default;
  ~CListenSocket();
  CListenSocket(const CListenSocket&) = delete;
  CListenSocket& operator=(const CListenSocket&) = delete;

  // Creates the socket with linger 0, no delay and TCP keep-alive (all
  // inherited by accepted sockets), binds it
  // to `address` and port (0 = any free port) and listens with the system's
  // largest backlog. False with *step naming the failed step ("socket",
  // "setsockopt", "bind", "listen") and error() saying why.
  bool Open(uint16_t port, const char** step, const ListenAddress& address = ListenAddress());
  // The bound port (useful after Open(0)).
  uint16_t port() const { return m_port; }
  // Why the last Open failed, naming the address and port: "bind
  // 0.0.0.0:55053: Address already in use".
  const std::string& error() const { return m_strError; }

  // Blocks for one connection; returns its descriptor (with TCP keep-alive on,
  // so that a peer that vanished frees its slot), or -1 when the accept failed
  // or the socket was shut down. *peer_address and *peer_port (either may
  // be null) get the peer's address as text (NormalizedAddress) and its port.
  int Accept(std::string* peer_address = nullptr, uint16_t* peer_port = nullptr);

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
  std::string m_strError;
};

}  // namespace strova
