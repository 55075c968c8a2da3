#include "tests/e2e/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace strova::e2e {

namespace {

// Binds port `want` (0: any) and returns the bound port, or 0.
uint16_t BindAndRelease(uint16_t want) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(want);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// The first port of the range the kernel hands out to outgoing connections.
// Servers under test listen below it, so that no test's client connection
// can take a port between its search and its bind.
uint16_t EphemeralLow() {
  unsigned low = 32768;
  unsigned high = 60999;
  if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(f, "%u %u", &low, &high) != 2) low = 32768;
    fclose(f);
  }
  return static_cast<uint16_t>(low < 2048 ? 2048 : low);
}

}  // namespace

uint16_t FindFreePort() { return FindFreePortRange(1); }

bool PortIsFree(uint16_t port) { return BindAndRelease(port) == port; }

uint16_t FindFreePortRange(int count) {
  static std::mt19937 random(std::random_device{}());
  const int low = 1024;
  const int high = EphemeralLow() - count;
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Below the ephemeral range when it leaves room, else anywhere.
    uint16_t first = high > low ? static_cast<uint16_t>(std::uniform_int_distribution<int>(low, high)(random))
                                : BindAndRelease(0);
    if (first == 0 || first > 65535 - count || BindAndRelease(first) != first) continue;
    bool all_free = true;
    for (int i = 1; i < count && all_free; ++i) {
      all_free = BindAndRelease(static_cast<uint16_t>(first + i)) != 0;
    }
    if (all_free) return first;
  }
  return 0;
}

}  // namespace strova::e2e
