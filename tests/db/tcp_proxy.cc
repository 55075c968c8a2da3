/*
 * Relays TCP connections between a loopback port and a target port with one accepting thread and
 * one relay thread per connection. The accepting thread pairs each client with a new connection to
 * the target and hands both sockets to a relay, which copies bytes either way. One mutex guards
 * the held flag and the lists of sockets and relays. Stopping goes in a fixed order: wake, shut
 * down, join, and only then close the descriptors.
 */
#include "tests/db/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace strova {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

TcpProxy::TcpProxy(uint16_t target_port) : m_nTarget(target_port) {}

TcpProxy::~TcpProxy() { Stop(); }

bool TcpProxy::Start() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port is 0 at first, which lets the system choose one. getsockname reads it back, so a
  // later start binds the same port.
  sockaddr_in addr = Loopback(m_nPort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_nPort = ntohs(addr.sin_port);
  m_nListener = fd;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHeld = false;
    m_bRunning = true;
  }
  m_acceptThread = std::thread(&TcpProxy::AcceptLoop, this, fd);
  return true;
}

void TcpProxy::Hold() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bHeld = true;
}

void TcpProxy::Release() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHeld = false;
  }
  m_released.notify_all();
}

bool TcpProxy::WaitWhileHeld() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_released.wait(lock, [this] { return !m_bHeld || !m_bRunning; });
  return m_bRunning;
}

void TcpProxy::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Changed under the mutex so that a relay about to wait cannot miss the wake-up. A second
    // call, such as the destructor's, ends here.
    if (!m_bRunning.exchange(false)) return;
  }
  m_released.notify_all();
  shutdown(m_nListener, SHUT_RDWR);
  // Once this thread has ended, no new pair can join the lists handled below.
  m_acceptThread.join();
  close(m_nListener);
  std::vector<std::thread> relays;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int fd : m_sockets) shutdown(fd, SHUT_RDWR);
    // Joined outside the lock, because a relay takes the same mutex in WaitWhileHeld.
    relays.swap(m_relays);
  }
  for (auto& t : relays) t.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (int fd : m_sockets) close(fd);
  m_sockets.clear();
}

void TcpProxy::AcceptLoop(int listener) {
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) return;
    if (!m_bRunning) {
      close(client);
      return;
    }
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(m_nTarget);
    if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(server);
      close(client);
      continue;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.push_back(client);
    m_sockets.push_back(server);
    ++m_nLive;
    m_relays.emplace_back(&TcpProxy::Relay, this, client, server);
  }
}

void TcpProxy::Relay(int a, int b) {
  // Lowers the live count on whichever return ends the relay.
  struct Ended {
    std::atomic<int>* live;
    ~Ended() { --*live; }
  } ended{&m_nLive};
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    if (poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      // Waits before reading, so held bytes stay in the socket.
      if (!WaitWhileHeld()) return;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        shutdown(a, SHUT_RDWR);
        shutdown(b, SHUT_RDWR);
        return;
      }
      if (write(fds[1 - i].fd, buf, n) != n) return;
    }
  }
}

TcpProxyReleaser::TcpProxyReleaser(TcpProxy* proxy, std::chrono::seconds after)
    : m_thread([this, proxy, after] {
        std::unique_lock<std::mutex> lock(m_mutex);
        // wait_for gives false only when the time ran out with m_bDone still unset.
        if (!m_done.wait_for(lock, after, [this] { return m_bDone; })) proxy->Release();
      }) {}

TcpProxyReleaser::~TcpProxyReleaser() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDone = true;
  }
  m_done.notify_all();
  m_thread.join();
}

}  // namespace strova
