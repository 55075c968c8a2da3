/*
 * Measures how fast a plain TCP stream over loopback can be written to a file with splice. One
 * thread accepts a connection and moves its bytes through a pipe into the file, while the calling
 * thread sends a fixed pattern. Each side records its own CPU time and error text, and the two are
 * merged into one result after the receiver is joined.
 */
#include "bench/upload_loop.h"

#include <fcntl.h>
#include <sys/socket.h>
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

void SendPattern(uint16_t port, uint64_t bytes, double* cpu_us, std::string* error) {
  const double cpu = ThreadCpuMicros();
  ScopedFd sock = ConnectLoopback(port);
  if (!sock.valid()) {
    *error = std::string("sender connect: ") + strerror(errno);
    return;
  }
  std::vector<char> block(kBlock, 'u');
  for (uint64_t sent = 0; sent < bytes;) {
    // The cap makes the total exact: for 2.5 MiB, full sends would carry 1 MiB, 1 MiB, then 0.5
    // MiB. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could
    // end the process.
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
  // The result is ignored because a smaller pipe still works; each splice just moves less.
  fcntl(pipe_write.get(), F_SETPIPE_SZ, static_cast<int>(kBlock));
  loff_t position = 0;
  for (;;) {
    // splice needs a pipe on one side, so socket data cannot go straight to the file.
    ssize_t n = splice(peer.get(), nullptr, pipe_write.get(), nullptr, kBlock, SPLICE_F_MOVE);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = std::string("splice from the socket: ") + strerror(errno);
    // Zero is end of stream, the normal finish, and leaves the error empty.
    if (n <= 0) break;
    // Empty the pipe before refilling it: this thread is its only reader, so a splice into a full
    // pipe would block forever.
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
  uint16_t port = 0;
  ScopedFd listener = ListenLoopback(1, &port);
  ScopedFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!listener.valid() || !file.valid()) {
    figures.error = std::string("bare upload: ") + strerror(errno);
    return figures;
  }
  std::string send_error, receive_error;
  const auto start = std::chrono::steady_clock::now();
  // The thread writes through these pointers, so figures and receive_error must not be read before
  // the join.
  std::thread receiver(ReceiveIntoFile, listener.get(), file.get(), &figures.bytes,
                       &figures.reader_cpu_us, &receive_error);
  SendPattern(port, bytes, &figures.sender_cpu_us, &send_error);
  receiver.join();
  // Taken after the join, so the time includes draining the last bytes into the file.
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  unlink(path.c_str());
  figures.error = send_error.empty() ? receive_error : send_error;
  figures.ok = figures.error.empty() && figures.bytes == bytes;
  if (figures.error.empty() && !figures.ok) figures.error = "short upload";
  return figures;
}

}  // namespace strova::bench
