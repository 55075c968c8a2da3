// DelayProxy: forwards loopback connections on a port of its own to a target
// port and holds every chunk it forwards for a set time in each direction,
// so that a server on this machine looks as far away as one on another
// network: a database `delay` x 2 per round trip away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace strova::bench {

class DelayProxy {
 public:
  DelayProxy(uint16_t target_port, std::chrono::microseconds delay);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  // Listens on a free loopback port; false when it cannot.
  bool Start();
  uint16_t port() const { return m_nPort; }

 private:
  struct Direction;
  void AcceptLoop();
  // Reads from `from` and queues each chunk with the time it is due.
  static void ReadSide(Direction* direction);
  // Writes each queued chunk to `to` once it is due.
  static void WriteSide(Direction* direction);

  uint16_t m_nTarget;
  std::chrono::microseconds m_delay;
  uint16_t m_nPort = 0;
  int m_nListener = -1;
  std::atomic<bool> m_bStopping{false};
  std::thread m_acceptThread;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<Direction>> m_directions;
  std::vector<int> m_sockets;
  std::vector<std::thread> m_threads;
};

}  // namespace strova::bench
