/*
 * Relays each accepted loopback connection to the target port, late by a fixed time. An accept
 * thread opens the matching connection to the target and starts two threads per direction: a
 * reader that stamps and queues the bytes, and a writer that sends them when due. The two share
 * only that direction's queue, under its own mutex. Start must succeed before the port can be
 * used, and destruction ends and joins the threads.
 */
#include "bench/delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <string>

namespace strova::bench {

using Clock = std::chrono::steady_clock;

// One direction of one forwarded connection.
struct DelayProxy::Direction {
  int from = -1;
  int to = -1;
  std::chrono::microseconds delay{0};
  std::mutex mutex;
  std::condition_variable cv;
  // Stays in due order: one reader appends, and the delay is the same for each chunk.
  std::deque<std::pair<Clock::time_point, std::string>> chunks;
  bool ended = false;
};

DelayProxy::DelayProxy(uint16_t target_port, std::chrono::microseconds delay)
    : m_nTarget(target_port), m_delay(delay) {}

DelayProxy::~DelayProxy() {
  m_bStopping = true;
  if (m_nListener >= 0) shutdown(m_nListener, SHUT_RDWR);
  if (m_acceptThread.joinable()) m_acceptThread.join();
  {
    // The accept thread has been joined, so the lists no longer grow. Shutting the sockets down
    // wakes blocked readers; closing waits until after the joins, so that no thread uses a
    // descriptor number that was reused.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int fd : m_sockets) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : m_threads) t.join();
  for (int fd : m_sockets) close(fd);
  if (m_nListener >= 0) close(m_nListener);
}

bool DelayProxy::Start() {
  m_nListener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in the zeroed address lets the kernel choose; getsockname then tells which.
  if (bind(m_nListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(m_nListener, 128) != 0 ||
      getsockname(m_nListener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return false;
  }
  m_nPort = ntohs(addr.sin_port);
  m_acceptThread = std::thread(&DelayProxy::AcceptLoop, this);
  return true;
}

void DelayProxy::AcceptLoop() {
  while (!m_bStopping) {
    int client = accept(m_nListener, nullptr, nullptr);
    if (client < 0) return;
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_nTarget);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(client);
      close(server);
      continue;
    }
    int one = 1;
    // Without this, Nagle's algorithm could add waits of its own to the set delay.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.push_back(client);
    m_sockets.push_back(server);
    for (auto [from, to] : {std::pair{client, server}, std::pair{server, client}}) {
      auto direction = std::make_unique<Direction>();
      direction->from = from;
      direction->to = to;
      direction->delay = m_delay;
      // The threads keep this raw pointer; it stays valid when m_directions grows, since only the
      // owning pointers move.
      m_threads.emplace_back(&DelayProxy::ReadSide, direction.get());
      m_threads.emplace_back(&DelayProxy::WriteSide, direction.get());
      m_directions.push_back(std::move(direction));
    }
  }
}

void DelayProxy::ReadSide(Direction* d) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(d->from, buffer, sizeof buffer);
    std::lock_guard<std::mutex> lock(d->mutex);
    if (n <= 0) {
      d->ended = true;
      d->cv.notify_one();
      return;
    }
    d->chunks.emplace_back(Clock::now() + d->delay, std::string(buffer, static_cast<size_t>(n)));
    d->cv.notify_one();
  }
}

void DelayProxy::WriteSide(Direction* d) {
  std::unique_lock<std::mutex> lock(d->mutex);
  for (;;) {
    d->cv.wait(lock, [d] { return d->ended || !d->chunks.empty(); });
    // Tested instead of `ended`, so that chunks still queued at the end are sent first.
    if (d->chunks.empty()) {
      // The other side ended: so does this direction, in order.
      shutdown(d->to, SHUT_WR);
      return;
    }
    auto [due, bytes] = std::move(d->chunks.front());
    d->chunks.pop_front();
    // Unlocked so that the reader can go on queueing during the wait. Due times are absolute, so
    // waits don't add up: with 2 ms, chunks read at 0 and 0.5 ms are due at 2 and 2.5 ms.
    lock.unlock();
    std::this_thread::sleep_until(due);
    bool written = write(d->to, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    lock.lock();
    if (!written) return;
  }
}

}  // namespace strova::bench
