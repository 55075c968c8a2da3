// Many classic data channels at once: opens N channels (default 10,000),
// each with a client connection and a 256 KiB download under way that the
// client does not read yet, on the loops the channels share. The client
// ends live in a child process, so this process holds only what a server
// holds: two descriptors a channel (its connection and its file). The
// open-file limit is raised to its hard limit; when that still bounds the
// count, the output says so. Prints the process's threads and resident
// memory before and with all of them open, then reads every download to its
// end and prints how long that took and whether each arrived whole. The
// service log goes to a temporary instance directory.
//
// Usage: classic_channels_bench [--channels N] [--first-port P (20000)] [--loops L (4)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ftp/client_data.h"
#include "ftp/server_settings.h"
#include "log/service_log.h"
#include "net/loop_pool.h"
#include "platform/file_system.h"
#include "platform/instance.h"
#include "platform/scoped_fd.h"
#include "store/home_directory.h"
#include "transfer/async_data_sock.h"
#include "wire/packet_buffer.h"

namespace strova {
namespace {

using Clock = std::chrono::steady_clock;

long StatusValue(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n));
  }
  return -1;
}

// A connected client end with a small receive buffer, so that a download
// stays under way until it is read.
ScopedFd Connect(int port) {
  ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int small = 4096;
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.Close();
  return fd;
}

uint64_t ReadToEnd(int fd) {
  uint64_t total = 0;
  char buf[65536];
  for (;;) {
    ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got <= 0) return total;
    total += static_cast<uint64_t>(got);
  }
}

bool WriteAll(int fd, const void* data, size_t n) {
  return send(fd, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

bool ReadAll(int fd, void* data, size_t n) {
  return recv(fd, data, n, MSG_WAITALL) == static_cast<ssize_t>(n);
}

// What the parent asks of the client process over their socket pair: a
// connection to `port` (answered with 1 or 0), or, with port 0, to read
// every connection to its end (answered with how many arrived whole).
struct ClientRequest {
  int32_t port;
};

constexpr size_t kFileSize = 256 * 1024;

// The client process: holds the client ends until told to read them.
int RunClients(int control) {
  std::vector<ScopedFd> peers;
  ClientRequest request{};
  while (ReadAll(control, &request, sizeof request)) {
    if (request.port != 0) {
      ScopedFd peer = Connect(request.port);
      const char ok = peer.valid() ? 1 : 0;
      if (!peer.valid()) fprintf(stderr, "connect to port %d failed: %s\n", request.port, std::strerror(errno));
      if (peer.valid()) peers.push_back(std::move(peer));
      if (!WriteAll(control, &ok, 1)) return 1;
      continue;
    }
    int32_t whole = 0;
    for (ScopedFd& peer : peers) {
      if (ReadToEnd(peer.get()) == kPacketHeaderSize + kFileSize) ++whole;
    }
    if (!WriteAll(control, &whole, sizeof whole)) return 1;
  }
  return 0;
}

// Raises the open-file limit to its hard limit and returns it.
long RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<long>(limit.rlim_cur);
}

long OpenDescriptors() {
  long n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

int Run(int channels, int first_port, int loops, int control) {
  // Two descriptors a channel, and a few for the loops, the log and slack.
  constexpr long kPerChannel = 2;
  const long limit = RaiseOpenFileLimit();
  const long room = (limit - OpenDescriptors() - 64 - 4L * loops) / kPerChannel;
  if (room < channels) {
    printf("the open-file limit of %ld descriptors (its hard limit) bounds the channels to %ld of %d\n", limit,
           room, channels);
    channels = static_cast<int>(std::max(0L, room));
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "strova_channels_XXXXXX").string();
  const std::string dir = mkdtemp(pattern.data());
  InitInstanceDirectory(dir);
  const std::string home = dir + "/home/";
  std::filesystem::create_directories(home);
  SetHomeFileSystem(NewPosixFileSystem(home));
  // The channels' log lines go to the instance, not to the terminal.
  StartServiceLog("ChannelsBench");
  std::ofstream(home + "file.bin", std::ios::binary) << std::string(kFileSize, 'd');
  ServerSettings settings;
  settings.strova2_data_server_type = 1;
  settings.data_peer_check = 0;

  LoopPool pool;
  pool.Start(loops, "channel loop");
  const long threads_before = StatusValue("Threads:");
  const long rss_before = StatusValue("VmRSS:");
  std::vector<std::unique_ptr<CLIENT_DATA>> clients;
  auto start = Clock::now();
  for (int port = first_port; static_cast<int>(clients.size()) < channels && port < 65536; ++port) {
    auto client = std::make_unique<CLIENT_DATA>(&settings);
    std::unique_ptr<CAsyncDataSock> channel;
    {
      MutexLock lock(&client->m_csClient);
      channel = StartAsyncDataSock(client.get(), port, nullptr, pool.Next());
    }
    if (!channel) continue;
    {
      MutexLock lock(&client->m_csClient);
      client->SetDataPath(std::move(channel));
      if (client->transfer()->SendFileReady(home + "file.bin") != kFilePrepared) {
        fprintf(stderr, "the file could not be opened for channel %zu: %s\n", clients.size(), std::strerror(errno));
        return 1;
      }
      client->StartTransfer(TRANSFERMODE_SEND);
    }
    const ClientRequest request{port};
    char ok = 0;
    if (!WriteAll(control, &request, sizeof request) || !ReadAll(control, &ok, 1) || ok != 1) {
      fprintf(stderr, "the client process did not connect to port %d\n", port);
      return 1;
    }
    clients.push_back(std::move(client));
  }
  const double open_s = std::chrono::duration<double>(Clock::now() - start).count();
  const long threads_open = StatusValue("Threads:");
  const long rss_open = StatusValue("VmRSS:");
  const long fds_open = OpenDescriptors();
  start = Clock::now();
  const ClientRequest read_all{0};
  int32_t whole = -1;
  if (!WriteAll(control, &read_all, sizeof read_all) || !ReadAll(control, &whole, sizeof whole)) whole = -1;
  const double read_s = std::chrono::duration<double>(Clock::now() - start).count();
  printf("classic channels: %zu open on %zu loops (opened in %.2f s)\n", clients.size(), pool.size(), open_s);
  printf("  threads: %ld before, %ld with every channel open\n", threads_before, threads_open);
  printf("  resident memory: %ld KiB before, %ld KiB with every channel open (%.1f KiB a channel)\n", rss_before,
         rss_open, clients.empty() ? 0.0 : static_cast<double>(rss_open - rss_before) / static_cast<double>(clients.size()));
  printf("  descriptors open: %ld of %ld\n", fds_open, limit);
  printf("  downloads read whole: %d of %zu in %.2f s\n", whole, clients.size(), read_s);
  const bool all_whole = whole == static_cast<int>(clients.size());
  clients.clear();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return all_whole ? 0 : 1;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) {
  int channels = 10000;
  int first_port = 20000;
  int loops = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--channels") == 0) channels = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--first-port") == 0) first_port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--loops") == 0) loops = std::atoi(argv[i + 1]);
  }
  // The client process is forked before any thread starts.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(pair[0]);
    _exit(strova::RunClients(pair[1]));
  }
  close(pair[1]);
  const int status = strova::Run(channels, first_port, loops, pair[0]);
  close(pair[0]);
  int child_status = 0;
  waitpid(child, &child_status, 0);
  return status != 0 || !WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0 ? 1 : 0;
}
