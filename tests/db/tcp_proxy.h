// TcpProxy: forwards loopback connections on a port of its own to a target
// port, so a test can take a server away (Stop: refuse new connections, cut
// the open ones) and bring it back on the same port (Start).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace strova {

class TcpProxy {
 public:
  explicit TcpProxy(uint16_t target_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  // Listens (on a free port the first time, on the same port afterwards).
  bool Start();
  // Closes the listener and every forwarded connection.
  void Stop();
  uint16_t port() const { return m_nPort; }

 private:
  void AcceptLoop(int listener);
  void Relay(int a, int b);

  uint16_t m_nTarget;
  uint16_t m_nPort = 0;
  int m_nListener = -1;
  std::thread m_acceptThread;
  std::mutex m_mutex;
  std::vector<int> m_sockets;
  std::vector<std::thread> m_relays;
  std::atomic<bool> m_bRunning{false};
};

}  // namespace strova
