/*
 * Measures plain sendfile over loopback TCP as a baseline: one thread per stream sends the whole
 * file, and another runs the supplied reader. RunBareSendfile opens one listener shared by all
 * senders, starts both threads of each stream, joins them and sums bytes, CPU time and the first
 * error. ReadWithRecv is a ready-made reader that discards what it receives.
 */
#include "bench/sendfile_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/scoped_fd.h"

namespace strova::bench {
namespace {

// The bare reader's buffer: large, so the kernel's copy is what it costs.
constexpr size_t kReadBuffer = 1 << 20;

// One stream's outcome: the sender's fields written by its sender thread, the
// reader's by its reader thread.
struct StreamRun {
  double sender_cpu_us = 0;
  std::string sender_error;
  uint64_t received = 0;
  double reader_cpu_us = 0;
  std::string reader_error;
};

// Accepts one connection on `listener` and sends the whole file to it.
void SendOne(int listener, const std::string& path, StreamRun* run) {
  // Time blocked in accept or sendfile costs no thread CPU, so starting the count before the
  // connection exists adds little.
  const double cpu = ThreadCpuMicros();
  ScopedFd peer(accept(listener, nullptr, nullptr));
  ScopedFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st{};
  if (!peer.valid() || !file.valid() || fstat(file.get(), &st) != 0) {
    run->sender_error = std::string("sender: ") + strerror(errno);
    return;
  }
  off_t offset = 0;
  while (offset < st.st_size) {
    // sendfile advances offset itself and may send less than asked. Linux moves just under 2 GiB
    // per call, so a 3 GiB file needs at least two rounds.
    ssize_t sent = sendfile(peer.get(), file.get(), &offset, static_cast<size_t>(st.st_size - offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      run->sender_error = std::string("sendfile: ") + strerror(errno);
      break;
    }
  }
  run->sender_cpu_us = ThreadCpuMicros() - cpu;
}

// Runs `reader` and takes its thread's CPU time.
void ReadOne(const StreamReader& reader, uint16_t port, StreamRun* run) {
  const double cpu = ThreadCpuMicros();
  // The reader's return value is dropped; a failure reaches the result only through reader_error.
  reader(port, &run->received, &run->reader_error);
  run->reader_cpu_us = ThreadCpuMicros() - cpu;
}

}  // namespace

// Only differences taken on the same thread mean anything. For example, 2 s and 500,000 ns give
// 2,000,500 us.
double ThreadCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

ScopedFd ConnectLoopback(uint16_t port) {
  ScopedFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!sock.valid() || connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return ScopedFd();
  }
  return sock;
}

ScopedFd ListenLoopback(int backlog, uint16_t* port) {
  ScopedFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Bounds each accept to 10 seconds, so a sender whose reader never connects ends with an error
  // and the join can finish.
  timeval accept_timeout{10, 0};
  // The port in addr is still zero at bind, so the kernel picks a free one; getsockname must
  // follow to learn it.
  if (!listener.valid() ||
      setsockopt(listener.get(), SOL_SOCKET, SO_RCVTIMEO, &accept_timeout, sizeof accept_timeout) != 0 ||
      bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener.get(), backlog) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return ScopedFd();
  }
  *port = ntohs(addr.sin_port);
  return listener;
}

// Adds to *received without resetting it, so the caller starts it at zero; after an error it keeps
// the bytes counted so far.
bool ReadWithRecv(uint16_t port, uint64_t* received, std::string* error) {
  ScopedFd sock = ConnectLoopback(port);
  if (!sock.valid()) {
    *error = std::string("reader connect: ") + strerror(errno);
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
  for (;;) {
    ssize_t n = recv(sock.get(), buffer.get(), kReadBuffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("recv: ") + strerror(errno);
      return false;
    }
    if (n == 0) return true;
    *received += static_cast<uint64_t>(n);
  }
}

BareStreamFigures RunBareSendfile(const std::string& path, int streams, const StreamReader& reader) {
  BareStreamFigures figures;
  uint16_t port = 0;
  ScopedFd listener = ListenLoopback(streams, &port);
  if (!listener.valid()) {
    figures.error = std::string("listener: ") + strerror(errno);
    return figures;
  }

  // Sized before any thread starts, because the threads hold pointers to its elements.
  std::vector<StreamRun> runs(static_cast<size_t>(streams));
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (StreamRun& run : runs) {
    // Any sender may accept any reader's connection, so one run's two halves can belong to
    // different connections; the totals are unaffected.
    threads.emplace_back(SendOne, listener.get(), path, &run);
    // All reader threads call the same reader object, so it must allow concurrent calls.
    threads.emplace_back(ReadOne, std::cref(reader), port, &run);
  }
  for (std::thread& t : threads) t.join();
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.ok = true;
  for (const StreamRun& run : runs) {
    figures.bytes += run.received;
    figures.sender_cpu_us += run.sender_cpu_us;
    figures.reader_cpu_us += run.reader_cpu_us;
    // Within a stream the sender's error takes precedence, and the earliest failing stream in the
    // vector supplies the message. Failed streams still count in the sums.
    const std::string& error = run.sender_error.empty() ? run.reader_error : run.sender_error;
    if (!error.empty() && figures.ok) {
      figures.error = error;
      figures.ok = false;
    }
  }
  return figures;
}

}  // namespace strova::bench
