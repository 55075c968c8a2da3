// Reading the PROXY header that a trusted load balancer sends first on each
// connection it relays: off the socket, never a byte past the header's end,
// so that what follows stays the connection's own protocol. The engines'
// accept threads hand such connections to a ProxyHeaderReader, which waits
// for the header on its own loop (a header may arrive in pieces), within a
// time-out, and then hands each connection back. A classic data channel
// reads its one connection's header in its own turns.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "net/event_loop.h"
#include "net/proxy_header.h"

namespace strova {

// How long a trusted proxy may take to send a connection's header.
constexpr std::chrono::milliseconds kProxyHeaderTimeout{5000};

// Reads what the header in *have still lacks from fd without waiting, never
// past the header's end. kIncomplete when fd has nothing more for now; an
// invalid result also when the peer closed or the socket failed.
ProxyHeaderResult ReadProxyHeaderStep(int fd, std::string* have);

// Closes fd with a reset: a connection refused for its header.
void ResetProxiedDescriptor(int fd);

class ProxyHeaderReader {
 public:
  // Runs on the reader's thread with the connection and its header (or why
  // there is none); it owns fd from then on.
  using Done = std::function<void(int fd, const ProxyHeaderResult& result)>;

  // `name` is for log lines of the reader's thread.
  ProxyHeaderReader(std::string name, std::chrono::milliseconds timeout);
  // Stops the thread; connections still waiting are reset, without done.
  ~ProxyHeaderReader();
  ProxyHeaderReader(const ProxyHeaderReader&) = delete;
  ProxyHeaderReader& operator=(const ProxyHeaderReader&) = delete;

  bool Start();
  // Takes fd and reads its header; done runs once it is there, malformed, or
  // late. Any thread.
  void Read(int fd, Done done);

 private:
  struct Pending;
  // Reads what is there; waits again, or finishes.
  void Continue(const std::shared_ptr<Pending>& pending);

  std::chrono::milliseconds m_tTimeout;
  EventLoop m_Loop;
};

}  // namespace strova
