// TcpProxy: forwards loopback connections on a port of its own to a target
// port, so a test can take a server away (Stop: refuse new connections, cut
// the open ones) and bring it back on the same port (Start), or make it hang
// (Hold: connections stay open and are accepted, but nothing is forwarded
// either way until Release), as a stopped server or a lost link does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  // Stops forwarding; the bytes wait in the sockets until Release.
  void Hold();
  void Release();
  uint16_t port() const { return m_nPort; }
  // Forwarded connections that neither side has closed yet.
  int LiveConnections() const { return m_nLive.load(); }

 private:
  void AcceptLoop(int listener);
  void Relay(int a, int b);
  // Waits while held; false when the proxy stops meanwhile.
  bool WaitWhileHeld();

  uint16_t m_nTarget;
  uint16_t m_nPort = 0;
  int m_nListener = -1;
  std::thread m_acceptThread;
  std::mutex m_mutex;
  std::vector<int> m_sockets;
  std::vector<std::thread> m_relays;
  std::atomic<bool> m_bRunning{false};
  std::atomic<int> m_nLive{0};
  std::condition_variable m_released;
  bool m_bHeld = false;
};

// Releases a held proxy after `after` unless destroyed first, so that a
// statement that waits without a time-out of its own ends as well (and then
// fails the test instead of hanging it).
class TcpProxyReleaser {
 public:
  TcpProxyReleaser(TcpProxy* proxy, std::chrono::seconds after);
  ~TcpProxyReleaser();
  TcpProxyReleaser(const TcpProxyReleaser&) = delete;
  TcpProxyReleaser& operator=(const TcpProxyReleaser&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_bDone = false;
  std::thread m_thread;
};

}  // namespace strova
