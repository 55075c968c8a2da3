#include "tests/e2e/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace

uint16_t FindFreePort() { return BindAndRelease(0); }

bool PortIsFree(uint16_t port) { return BindAndRelease(port) == port; }

uint16_t FindFreePortRange(int count) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    uint16_t first = BindAndRelease(0);
    if (first == 0 || first > 65535 - count) continue;
    bool all_free = true;
    for (int i = 1; i < count && all_free; ++i) {
      all_free = BindAndRelease(static_cast<uint16_t>(first + i)) != 0;
    }
    if (all_free) return first;
  }
  return 0;
}

}  // namespace strova::e2e
