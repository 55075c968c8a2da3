// Counters, gauges and latency histograms that the hot paths of every floor
// bump without a lock: each is a set of relaxed atomics, read as a whole only
// when the metrics are scraped (service/metrics_collector). A reading taken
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

// How long something took, in buckets of kLatencyBounds (one more for the
// rest), with the count and sum of all observations.
class LatencyHistogram {
 public:
  void Observe(std::chrono::steady_clock::duration took) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    const double seconds = static_cast<double>(ns) / 1e9;
    size_t bucket = 0;
    while (bucket < kLatencyBounds.size() && seconds > kLatencyBounds[bucket]) ++bucket;
    m_buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    m_sumNanos.fetch_add(ns > 0 ? static_cast<uint64_t>(ns) : 0, std::memory_order_relaxed);
  }

  // The observations in bucket i alone (not cumulative); i ==
  // kLatencyBounds.size() is the bucket above the last bound.
  uint64_t bucket(size_t i) const { return m_buckets[i].load(std::memory_order_relaxed); }
  double sum_seconds() const { return static_cast<double>(m_sumNanos.load(std::memory_order_relaxed)) / 1e9; }

 private:
  std::array<std::atomic<uint64_t>, kLatencyBounds.size() + 1> m_buckets{};
  std::atomic<uint64_t> m_sumNanos{0};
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
