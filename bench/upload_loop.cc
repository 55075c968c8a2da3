#include "bench/upload_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/scoped_fd.h"

namespace strova::bench {
namespace {

constexpr size_t kBlock = 1 << 20;

double ThreadCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void SendPattern(uint16_t port, uint64_t bytes, double* cpu_us, std::string* error) {
  const double cpu = ThreadCpuMicros();
  ScopedFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!sock.valid() || connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = std::string("sender connect: ") + strerror(errno);
    return;
  }
  std::vector<char> block(kBlock, 'u');
  for (uint64_t sent = 0; sent < bytes;) {
    ssize_t n = send(sock.get(), block.data(), std::min<uint64_t>(block.size(), bytes - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("send: ") + strerror(errno);
      break;
    }
    sent += static_cast<uint64_t>(n);
  }
  *cpu_us = ThreadCpuMicros() - cpu;
}

// Splices everything one accepted connection carries into `file`.
void ReceiveIntoFile(int listener, int file, uint64_t* received, double* cpu_us, std::string* error) {
  const double cpu = ThreadCpuMicros();
  ScopedFd peer(accept(listener, nullptr, nullptr));
  int fds[2];
  if (!peer.valid() || pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("receiver: ") + strerror(errno);
    return;
  }
  ScopedFd pipe_read(fds[0]), pipe_write(fds[1]);
  fcntl(pipe_write.get(), F_SETPIPE_SZ, static_cast<int>(kBlock));
  loff_t position = 0;
  for (;;) {
    ssize_t n = splice(peer.get(), nullptr, pipe_write.get(), nullptr, kBlock, SPLICE_F_MOVE);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = std::string("splice from the socket: ") + strerror(errno);
    if (n <= 0) break;
    for (ssize_t moved = 0; moved < n;) {
      ssize_t m = splice(pipe_read.get(), nullptr, file, &position, static_cast<size_t>(n - moved), SPLICE_F_MOVE);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) {
        *error = std::string("splice into the file: ") + strerror(errno);
        *cpu_us = ThreadCpuMicros() - cpu;
        return;
      }
      moved += m;
    }
    *received += static_cast<uint64_t>(n);
  }
  *cpu_us = ThreadCpuMicros() - cpu;
}

}  // namespace

BareStreamFigures RunBareSpliceUpload(const std::string& path, uint64_t bytes) {
  BareStreamFigures figures;
  ScopedFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ScopedFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!listener.valid() || !file.valid() ||
      bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener.get(), 1) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    figures.error = std::string("bare upload: ") + strerror(errno);
    return figures;
  }
  std::string send_error, receive_error;
  const auto start = std::chrono::steady_clock::now();
  std::thread receiver(ReceiveIntoFile, listener.get(), file.get(), &figures.bytes,
                       &figures.reader_cpu_us, &receive_error);
  SendPattern(ntohs(addr.sin_port), bytes, &figures.sender_cpu_us, &send_error);
  if (!send_error.empty()) shutdown(listener.get(), SHUT_RDWR);  // frees a receiver still in accept
  receiver.join();
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  unlink(path.c_str());
  figures.error = send_error.empty() ? receive_error : send_error;
  figures.ok = figures.error.empty() && figures.bytes == bytes;
  if (figures.error.empty() && !figures.ok) figures.error = "short upload";
  return figures;
}

}  // namespace strova::bench
