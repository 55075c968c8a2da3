// Command channel benchmark: starts its own strova2d (encoded mode) from the
// build tree, then
//   1. for C = 1, 100 and 1000 concurrent clients, each sending SYST and
//      waiting for the reply in a loop for a few seconds, once with the
//      metrics endpoint off and once with it on (one driving thread
//      per kClientsPerThread clients, so that the clients are not the
//      limit): replies per second,
//      p50 and p99 latency, the server's CPU time (user + system) per reply
//      and its resident memory per connected client;
//   2. holds 10,000 idle connections with "Maximum user count" 10000 and
//      reports the server's resident memory.
// Usage: command_bench [seconds per run, default 2] [completion threads,
// default the processor count]
// The server is found through STROVA2D_BIN_DIR, else beside this program's
// build directory (../service/strova2d).
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "client/command_client.h"
#include "tests/e2e/test_server.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kSystReply[] = "215 Windows emulated by  Brelvox's Strova2 Easy FTP Server.";
// Clients one driving thread serves.
constexpr size_t kClientsPerThread = 8;

// Connects `count` clients and reads each welcome. Stops at the first failure.
std::vector<std::unique_ptr<CCommandClient>> ConnectClients(uint16_t port, int count) {
  std::vector<std::unique_ptr<CCommandClient>> clients;
  clients.reserve(count);
  for (int i = 0; i < count; ++i) {
    auto client = std::make_unique<CCommandClient>(ChannelMode::kEncoded, 30000);
    if (!client->Connect("127.0.0.1", port)) {
      fprintf(stderr, "client %d: %s\n", i, client->last_error().c_str());
      break;
    }
    clients.push_back(std::move(client));
  }
  return clients;
}

// Per-connection state of the request loop.
struct Conn {
  int fd = -1;
  std::string in;
  Clock::time_point sent;
};

struct RunResult {
  long replies = 0;
  double seconds = 0;
  std::vector<double> latencies_us;
  bool ok = true;
};

// Every client sends SYST and waits for its reply, again and again, until
// `seconds` have passed.
RunResult RunRequests(std::vector<std::unique_ptr<CCommandClient>>& clients, double seconds) {
  RunResult result;
  std::string payload = CCipherProcess::GetInstance()->EncodeText("SYST");
  std::string frame = EncodeLengthField(payload.size()) + payload;
  std::string expected = CCipherProcess::GetInstance()->EncodeText(kSystReply) + '\0';
  size_t reply_size = 8 + expected.size();

  int ep = epoll_create1(EPOLL_CLOEXEC);
  std::vector<Conn> conns(clients.size());
  auto start = Clock::now();
  for (size_t i = 0; i < clients.size(); ++i) {
    conns[i].fd = clients[i]->socket().fd();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev);
    conns[i].sent = Clock::now();
    if (write(conns[i].fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      result.ok = false;
    }
  }
  auto end = start + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(seconds));
  size_t outstanding = clients.size();
  bool stopping = false;
  std::vector<epoll_event> events(1024);
  char buf[4096];
  while (outstanding > 0 && result.ok) {
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 1000);
    if (n == 0) {
      fprintf(stderr, "no reply within a second\n");
      result.ok = false;
      break;
    }
    Clock::time_point now = Clock::now();
    if (now >= end) stopping = true;
    for (int e = 0; e < n; ++e) {
      Conn& c = conns[events[e].data.u64];
      ssize_t got = read(c.fd, buf, sizeof buf);
      if (got <= 0) {
        result.ok = false;
        break;
      }
      c.in.append(buf, static_cast<size_t>(got));
      while (c.in.size() >= reply_size) {
        if (c.in.compare(8, expected.size(), expected) != 0) {
          fprintf(stderr, "unexpected reply\n");
          result.ok = false;
          break;
        }
        c.in.erase(0, reply_size);
        result.latencies_us.push_back(
            std::chrono::duration<double, std::micro>(now - c.sent).count());
        ++result.replies;
        if (stopping) {
          --outstanding;
        } else {
          c.sent = now;
          if (write(c.fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
            result.ok = false;
          }
        }
      }
    }
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(ep);
  return result;
}

// RunRequests on groups of kClientsPerThread clients, each on a thread of
// its own; the results summed.
RunResult RunRequestsInParallel(std::vector<std::unique_ptr<CCommandClient>>& clients,
                                double seconds) {
  std::vector<std::vector<std::unique_ptr<CCommandClient>>> groups(
      (clients.size() + kClientsPerThread - 1) / kClientsPerThread);
  for (size_t i = 0; i < clients.size(); ++i) {
    groups[i / kClientsPerThread].push_back(std::move(clients[i]));
  }
  std::vector<RunResult> results(groups.size());
  {
    std::vector<std::jthread> threads;
    for (size_t g = 0; g < groups.size(); ++g) {
      threads.emplace_back([&, g] { results[g] = RunRequests(groups[g], seconds); });
    }
  }
  RunResult total;
  for (RunResult& r : results) {
    total.replies += r.replies;
    total.seconds = std::max(total.seconds, r.seconds);
    total.ok = total.ok && r.ok;
    total.latencies_us.insert(total.latencies_us.end(), r.latencies_us.begin(),
                              r.latencies_us.end());
  }
  clients.clear();
  for (auto& group : groups) {
    for (auto& client : group) clients.push_back(std::move(client));
  }
  return total;
}

// Step 1 on a server of its own, with the metrics endpoint on or off
// (an empty "Metrics address"), so that one run shows what it costs.
bool RunReplyRates(e2e::TestServerOptions options, bool metrics, double seconds, const char* argv0) {
  options.metrics = metrics;
  e2e::TestServer server(options);
  if (!bench::StartServer(&server, argv0)) return false;
  pid_t pid = server.process().pid();
  long base_kib = bench::ResidentKiB(pid);
  printf("metrics %s: strova2d pid %d, %u completion threads, Maximum user count 10000\n", metrics ? "on" : "off",
         pid, server.options().threads);
  printf("server RSS with no client: %ld KiB\n\n", base_kib);
  printf("%8s %12s %10s %10s %14s %16s\n", "clients", "replies/s", "p50 us", "p99 us",
         "CPU us/reply", "RSS/client KiB");

  for (int count : {1, 100, 1000}) {
    auto clients = ConnectClients(server.port(), count);
    if (static_cast<int>(clients.size()) != count) return false;
    double cpu_before = bench::CpuMicros(pid);
    RunResult run = RunRequestsInParallel(clients, seconds);
    double cpu_us = bench::CpuMicros(pid) - cpu_before;
    if (!run.ok) {
      fprintf(stderr, "run with %d clients failed\n", count);
      return false;
    }
    long rss = bench::ResidentKiB(pid);
    double p50 = bench::Percentile(run.latencies_us, 0.50);
    double p99 = bench::Percentile(run.latencies_us, 0.99);
    printf("%8d %12.0f %10.1f %10.1f %14.2f %16.1f\n", count,
           static_cast<double>(run.replies) / run.seconds, p50, p99,
           cpu_us / static_cast<double>(run.replies), static_cast<double>(rss - base_kib) / count);
    clients.clear();
  }
  printf("\n");
  return server.Stop();
}

int Main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  if (seconds <= 0) seconds = 2.0;
  bench::RaiseFileLimit();

  e2e::TestServerOptions options;
  options.user_count = 1;
  // Every client comes from loopback, most of them before a login.
  options.before_login_per_address = 10000;
  options.before_login = 10000;
  options.per_member = 10000;
  options.max_user_count = 10000;
  options.threads = argc > 2 ? static_cast<uint32_t>(atoi(argv[2]))
                             : std::max(2u, std::thread::hardware_concurrency());
  if (options.threads == 0) options.threads = 2;
  if (!RunReplyRates(options, false, seconds, argv[0]) || !RunReplyRates(options, true, seconds, argv[0])) return 1;

  e2e::TestServer server(options);
  if (!bench::StartServer(&server, argv[0])) return 1;
  pid_t pid = server.process().pid();
  // Let the server close the clients of the runs before counting again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long before_idle = bench::ResidentKiB(pid);
  auto start = Clock::now();
  auto idle = ConnectClients(server.port(), 10000);
  double connect_s = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long idle_kib = bench::ResidentKiB(pid);
  printf("\nidle connections held: %zu (connected and greeted in %.2f s)\n", idle.size(),
         connect_s);
  printf("server RSS: %ld KiB before, %ld KiB with them: %.1f KiB per connection\n",
         before_idle, idle_kib,
         idle.empty() ? 0.0
                      : static_cast<double>(idle_kib - before_idle) /
                            static_cast<double>(idle.size()));
  bool all_held = idle.size() == 10000;
  idle.clear();
  server.Stop();
  return all_held ? 0 : 1;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) { return strova::Main(argc, argv); }
