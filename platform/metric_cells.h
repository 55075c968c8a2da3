// Counters, gauges and latency histograms that the hot paths of every floor
// bump without a lock: each is a set of relaxed atomics (a histogram's
// sharded by thread), read as a whole only when the metrics are scraped
// (service/metrics_collector). A reading taken
// while others count may be a step behind, never torn.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace strova {

// Counts up only.
class MetricCounter {
 public:
  void Add(uint64_t n = 1) { m_value.fetch_add(n, std::memory_order_relaxed); }
  uint64_t value() const { return m_value.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> m_value{0};
};

// Goes up and down: what runs now.
class MetricGauge {
 public:
  void Add(int64_t n) { m_value.fetch_add(n, std::memory_order_relaxed); }
  int64_t value() const { return m_value.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> m_value{0};
};

// Upper bounds (seconds) of the latency buckets every histogram uses: from a
// cached statement to a database that is slow to answer.
inline constexpr std::array<double, 14> kLatencyBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                          0.025,  0.05,    0.1,    0.25,  1,      2.5,   10};

// Histograms keep this many copies of their cells, each thread bumping the
// one of its own shard, so that threads that observe at once (the command
// workers, every statement) do not pass one cache line between them.
inline constexpr size_t kMetricShards = 16;

// The shard of the calling thread: threads take the shards in turn.
inline size_t MetricShard() {
  static std::atomic<size_t> next{0};
  thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kMetricShards;
  return shard;
}

// How long something took, in buckets of kLatencyBounds (one more for the
// rest), with the sum of all observations; the shards are added up when read.
class LatencyHistogram {
 public:
  void Observe(std::chrono::steady_clock::duration took) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    const double seconds = static_cast<double>(ns) / 1e9;
    size_t bucket = 0;
    while (bucket < kLatencyBounds.size() && seconds > kLatencyBounds[bucket]) ++bucket;
    Shard& shard = m_shards[MetricShard()];
    shard.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    shard.sum_nanos.fetch_add(ns > 0 ? static_cast<uint64_t>(ns) : 0, std::memory_order_relaxed);
  }

  // The observations in bucket i alone (not cumulative); i ==
  // kLatencyBounds.size() is the bucket above the last bound.
  uint64_t bucket(size_t i) const {
    uint64_t total = 0;
    for (const Shard& shard : m_shards) total += shard.buckets[i].load(std::memory_order_relaxed);
    return total;
  }
  double sum_seconds() const {
    uint64_t total = 0;
    for (const Shard& shard : m_shards) total += shard.sum_nanos.load(std::memory_order_relaxed);
    return static_cast<double>(total) / 1e9;
  }

 private:
  struct alignas(64) Shard {
    std::array<std::atomic<uint64_t>, kLatencyBounds.size() + 1> buckets{};
    std::atomic<uint64_t> sum_nanos{0};
  };
  std::array<Shard, kMetricShards> m_shards{};
};

// Observes the time from its construction to its end into a histogram.
class LatencyTimer {
 public:
  explicit LatencyTimer(LatencyHistogram* histogram)
      : m_pHistogram(histogram), m_start(std::chrono::steady_clock::now()) {}
  ~LatencyTimer() { m_pHistogram->Observe(std::chrono::steady_clock::now() - m_start); }
  LatencyTimer(const LatencyTimer&) = delete;
  LatencyTimer& operator=(const LatencyTimer&) = delete;

 private:
  LatencyHistogram* m_pHistogram;
  std::chrono::steady_clock::time_point m_start;
};

}  // namespace strova
