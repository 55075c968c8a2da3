/*
 * Relays TCP connections from one address to another, sending a header made by the caller ahead of
 * the client's own bytes. Start opens the listeners and one accepting thread, which gives each
 * client a thread of its own running Relay. All of them poll the read end of one pipe, so Stop can
 * wake them together. Stop then joins the threads before it closes the descriptors they use.
 */
#include "tests/e2e/proxy_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace strova::e2e {
namespace {

sockaddr_in AddressOf(const std::string& ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  return address;
}

// send may take only part of the bytes: if 4 of 10 go out, the next round offers the other 6. With
// MSG_NOSIGNAL a closed peer gives false here rather than a SIGPIPE that could end the test
// process. Zero length succeeds at once, so an empty header sends nothing.
bool SendAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

ProxyRelay::ProxyRelay(std::string listen_ip, std::string target_ip, std::string from_ip, HeaderFor header)
    : m_strListenIp(std::move(listen_ip)),
      m_strTargetIp(std::move(target_ip)),
      m_strFromIp(std::move(from_ip)),
      m_HeaderFor(std::move(header)) {}

ProxyRelay::~ProxyRelay() { Stop(); }

bool ProxyRelay::Start(const std::vector<uint16_t>& ports) {
  if (pipe2(m_nWake, O_CLOEXEC) != 0) {
    m_strError = "pipe";
    return false;
  }
  for (uint16_t port : ports) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = AddressOf(m_strListenIp, port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 256) != 0) {
      m_strError = m_strListenIp + ":" + std::to_string(port) + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return false;
    }
    // Both vectors grow together, so the same index gives a listener and its port. On a later
    // failure the listeners already stored stay open until Stop.
    m_Listeners.push_back(fd);
    m_Ports.push_back(port);
  }
  m_AcceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

void ProxyRelay::Stop() {
  if (m_bStop.exchange(true)) return;
  // The byte is never read, so the pipe stays readable and wakes every poll, including one that
  // begins later.
  if (m_nWake[1] >= 0) (void)!write(m_nWake[1], "x", 1);
  // The accepting thread goes first: once it has ended, no new relay thread can be added behind
  // the swap below.
  if (m_AcceptThread.joinable()) m_AcceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_csThreads);
    threads.swap(m_Threads);
  }
  for (std::thread& thread : threads) thread.join();
  for (int fd : m_Listeners) close(fd);
  for (int fd : m_nWake) {
    if (fd >= 0) close(fd);
  }
}

void ProxyRelay::AcceptLoop() {
  std::vector<pollfd> fds;
  fds.push_back(pollfd{m_nWake[0], POLLIN, 0});
  for (int fd : m_Listeners) fds.push_back(pollfd{fd, POLLIN, 0});
  while (!m_bStop.load()) {
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      int client = accept4(fds[i].fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      if (client < 0) continue;
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      std::lock_guard<std::mutex> lock(m_csThreads);
      // Slot 0 of fds is the pipe, so fds[i] belongs to m_Ports[i - 1]. Finished threads stay in
      // m_Threads until Stop joins them.
      m_Threads.emplace_back(
          [this, client, address = std::string(text), client_port = ntohs(peer.sin_port), port = m_Ports[i - 1]] {
            Relay(client, address, client_port, port);
          });
    }
  }
}

void ProxyRelay::Relay(int client, std::string address, uint16_t client_port, uint16_t port) {
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port, so many relayed connections can share the one
  // source address.
  sockaddr_in from = AddressOf(m_strFromIp, 0);
  sockaddr_in to = AddressOf(m_strTargetIp, port);
  // Runs on this connection's thread, so m_HeaderFor may be called by several threads at once and
  // must allow for that.
  const std::string header = m_HeaderFor(address, client_port, port);
  bool ok = server >= 0 && bind(server, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            SendAll(server, header.data(), header.size());
  char buffer[65536];
  bool open[2] = {true, true};  // client to server, server to client
  while (ok && (open[0] || open[1]) && !m_bStop.load()) {
    // poll ignores a negative descriptor, so a direction that has ended no longer wakes the loop.
    pollfd fds[3] = {{open[0] ? client : -1, POLLIN, 0}, {open[1] ? server : -1, POLLIN, 0}, {m_nWake[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents != 0) break;
    for (int side = 0; side < 2; ++side) {
      if (fds[side].revents == 0) continue;
      const int in = side == 0 ? client : server;
      const int out = side == 0 ? server : client;
      ssize_t got = recv(in, buffer, sizeof buffer, 0);
      if (got > 0 && SendAll(out, buffer, static_cast<size_t>(got))) continue;
      if (got == 0) {
        // One side's end is passed on; the other direction goes on.
        shutdown(out, SHUT_WR);
        open[side] = false;
        continue;
      }
      ok = false;
      break;
    }
  }
  if (!ok || m_bStop.load()) {
    // A broken or stopped relay resets both sides, as a balancer would.
    linger reset{1, 0};
    // Lingering on with a time of 0 makes close send a reset and drop unsent data, instead of
    // ending the connection in the ordinary way.
    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (server >= 0) setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  close(client);
  if (server >= 0) close(server);
}

}  // namespace strova::e2e
