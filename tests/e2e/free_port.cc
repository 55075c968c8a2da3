#include "tests/e2e/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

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

// Test programs running side by side (ctest -j) pick ports from the same
// range, and a classic data port is bound only at PASV, long after it was
// picked. So each port a program picks is reserved for it by a file naming
// its pid; another program skips a port whose reservation names a live
// process. Reservations lapse when their program ends.
std::string ReservationPath(uint16_t port) {
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/strova-test-ports";
  mkdir(dir.c_str(), 0777);
  return dir + "/" + std::to_string(port);
}

// Reserves port for this process; false when a live process holds it.
bool Reserve(uint16_t port) {
  const std::string path = ReservationPath(port);
  const std::string mine = std::to_string(getpid());
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      bool ok = write(fd, mine.data(), mine.size()) == static_cast<ssize_t>(mine.size());
      close(fd);
      return ok;
    }
    char text[32] = {};
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) continue;
    ssize_t n = read(in, text, sizeof text - 1);
    close(in);
    pid_t holder = n > 0 ? static_cast<pid_t>(atol(text)) : 0;
    if (holder == getpid()) return true;
    if (holder > 0 && (kill(holder, 0) == 0 || errno == EPERM)) return false;
    // The holder has ended: its reservation lapses.
    unlink(path.c_str());
  }
  return false;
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
    if (first == 0 || first > 65535 - count) continue;
    bool all_free = true;
    for (int i = 0; i < count && all_free; ++i) {
      const uint16_t port = static_cast<uint16_t>(first + i);
      all_free = Reserve(port) && BindAndRelease(port) == port;
    }
    if (all_free) return first;
  }
  return 0;
}

}  // namespace strova::e2e
