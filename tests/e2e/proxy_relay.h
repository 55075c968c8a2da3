// ProxyRelay: a small stand-in for a load balancer in front of one strova2d,
// for the tests of the PROXY protocol that need no HAProxy: it listens on a
// loopback address at the service's ports (command and data) and relays each
// connection to the service from its own loopback address, sending first the
// header that `header` makes for it (none when that is empty).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace strova::e2e {

class ProxyRelay {
 public:
  // The header for a client connection from client_address:client_port to
  // the relay's port.
  using HeaderFor = std::function<std::string(const std::string& client_address, uint16_t client_port,
                                              uint16_t port)>;

  // Listens on listen_ip at each of ports; connects to target_ip at the same
  // port from from_ip.
  ProxyRelay(std::string listen_ip, std::string target_ip, std::string from_ip, HeaderFor header);
  // Stop.
  ~ProxyRelay();
  ProxyRelay(const ProxyRelay&) = delete;
  ProxyRelay& operator=(const ProxyRelay&) = delete;

  // False (error() says why) when a port cannot be listened on.
  bool Start(const std::vector<uint16_t>& ports);
  // Closes the listeners and every relayed connection; joins the threads.
  void Stop();
  const std::string& error() const { return m_strError; }

 private:
  void AcceptLoop();
  // Relays one client connection until either side ends.
  void Relay(int client, std::string address, uint16_t client_port, uint16_t port);

  const std::string m_strListenIp;
  const std::string m_strTargetIp;
  const std::string m_strFromIp;
  HeaderFor m_HeaderFor;
  std::vector<int> m_Listeners;
  std::vector<uint16_t> m_Ports;
  int m_nWake[2] = {-1, -1};
  std::atomic<bool> m_bStop{false};
  std::mutex m_csThreads;
  std::vector<std::thread> m_Threads;
  std::thread m_AcceptThread;
  std::string m_strError;
};

}  // namespace strova::e2e
