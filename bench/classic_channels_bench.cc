// Many classic data channels at once: opens N channels (default 6,000; the
// descriptor limit bounds it, three descriptors a channel here), each with a
// client connection and a 256 KiB download under way that the client does
// not read yet, on the loops the channels share. Prints the process's
// threads and resident memory before and with all of them open, then reads
// every download to its end and prints how long that took and whether each
// arrived whole. The service log goes to a temporary instance directory.
//
// Usage: classic_channels_bench [--channels N] [--first-port P (20000)] [--loops L (4)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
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
  ScopedFd fd(socket(AF_INET, SOCK_STREAM, 0));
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

int Run(int channels, int first_port, int loops) {
  std::string pattern = (std::filesystem::temp_directory_path() / "strova_channels_XXXXXX").string();
  const std::string dir = mkdtemp(pattern.data());
  InitInstanceDirectory(dir);
  const std::string home = dir + "/home/";
  std::filesystem::create_directories(home);
  SetHomeFileSystem(NewPosixFileSystem(home));
  // The channels' log lines go to the instance, not to the terminal.
  StartServiceLog("ChannelsBench");
  constexpr size_t kFileSize = 256 * 1024;
  std::ofstream(home + "file.bin", std::ios::binary) << std::string(kFileSize, 'd');
  ServerSettings settings;
  settings.strova2_data_server_type = 1;
  settings.data_peer_check = 0;

  LoopPool pool;
  pool.Start(loops, "channel loop");
  const long threads_before = StatusValue("Threads:");
  const long rss_before = StatusValue("VmRSS:");
  std::vector<std::unique_ptr<CLIENT_DATA>> clients;
  std::vector<ScopedFd> peers;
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
      if (client->transfer()->SendFileReady(home + "file.bin") != kFilePrepared) return 1;
      client->StartTransfer(TRANSFERMODE_SEND);
    }
    ScopedFd peer = Connect(port);
    if (!peer.valid()) {
      fprintf(stderr, "connect to port %d failed: %s\n", port, std::strerror(errno));
      return 1;
    }
    peers.push_back(std::move(peer));
    clients.push_back(std::move(client));
  }
  const double open_s = std::chrono::duration<double>(Clock::now() - start).count();
  const long threads_open = StatusValue("Threads:");
  const long rss_open = StatusValue("VmRSS:");
  start = Clock::now();
  int whole = 0;
  for (ScopedFd& peer : peers) {
    if (ReadToEnd(peer.get()) == kPacketHeaderSize + kFileSize) ++whole;
  }
  const double read_s = std::chrono::duration<double>(Clock::now() - start).count();
  printf("classic channels: %zu open on %zu loops (opened in %.2f s)\n", clients.size(), pool.size(), open_s);
  printf("  threads: %ld before, %ld with every channel open\n", threads_before, threads_open);
  printf("  resident memory: %ld KiB before, %ld KiB with every channel open\n", rss_before, rss_open);
  printf("  downloads read whole: %d of %zu in %.2f s\n", whole, peers.size(), read_s);
  clients.clear();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return whole == static_cast<int>(peers.size()) ? 0 : 1;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) {
  int channels = 6000;
  int first_port = 20000;
  int loops = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--channels") == 0) channels = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--first-port") == 0) first_port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--loops") == 0) loops = std::atoi(argv[i + 1]);
  }
  return strova::Run(channels, first_port, loops);
}
