// The cost of the metrics on the hot paths: nanoseconds per observation of a
// latency histogram and per counter step, from 1, 4 and 16 threads bumping
// the same one at once (as the command workers do for one command), so that
// the figure can be set against a command's cost (command_bench's CPU
// microseconds per reply).
// Usage: metric_cells_bench [observations per thread, default 5000000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/metric_cells.h"

namespace strova {
namespace {

using Clock = std::chrono::steady_clock;

// Wall nanoseconds per step when `threads` threads each run `step` n times.
template <typename Step>
double NanosPerStep(int threads, long n, Step step) {
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (long i = 0; i < n; ++i) step(i);
    });
  }
  for (std::thread& thread : pool) thread.join();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return ns / static_cast<double>(n);  // per step of one thread: what each caller waits
}

int Main(int argc, char** argv) {
  const long n = argc > 1 ? atol(argv[1]) : 5000000;
  printf("%8s %22s %22s %22s\n", "threads", "histogram ns/observe", "counter ns/add", "timer ns/use");
  for (int threads : {1, 4, 16}) {
    LatencyHistogram histogram;
    MetricCounter counter;
    LatencyHistogram timed;
    const double observe = NanosPerStep(threads, n, [&](long i) { histogram.Observe(std::chrono::microseconds(i & 1023)); });
    const double add = NanosPerStep(threads, n, [&](long) { counter.Add(); });
    const double timer = NanosPerStep(threads, n, [&](long) { LatencyTimer t(&timed); });
    printf("%8d %22.1f %22.1f %22.1f\n", threads, observe, add, timer);
    if (counter.value() != static_cast<uint64_t>(threads) * static_cast<uint64_t>(n)) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace strova

int main(int argc, char** argv) { return strova::Main(argc, argv); }
