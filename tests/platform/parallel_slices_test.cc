#include "platform/parallel_slices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace strova {
namespace {

// Every item is handed out exactly once, in contiguous slices, on no more
// threads than asked for, and a small count stays on the calling thread.
TEST(RunInSlicesTest, EveryItemOnceOnAtMostTheThreadsAskedFor) {
  struct Case {
    size_t count, min_per_slice, max_slices;
    bool calling_thread_only;
  };
  const Case cases[] = {
      {0, 10, 4, true},   {1, 10, 4, true},    {19, 10, 4, true},
      {20, 10, 4, false}, {1001, 10, 4, false}, {1001, 10, 1, true},
      {7, 0, 4, false},
  };
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> seen(c.count);
    std::mutex mu;
    std::set<std::thread::id> threads;
    RunInSlices(c.count, c.min_per_slice, c.max_slices, [&](size_t begin, size_t end) {
      EXPECT_LT(begin, end);
      for (size_t i = begin; i < end; ++i) ++seen[i];
      std::lock_guard<std::mutex> lock(mu);
      threads.insert(std::this_thread::get_id());
    });
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i].load(), 1) << c.count << " item " << i;
    EXPECT_LE(threads.size(), c.max_slices) << c.count;
    if (c.calling_thread_only) {
      EXPECT_TRUE(threads.empty() ||
                  (threads.size() == 1 && *threads.begin() == std::this_thread::get_id()))
          << c.count;
    } else if (std::thread::hardware_concurrency() > 1) {
      EXPECT_GT(threads.size(), 1u) << c.count;
    }
  }
}

}  // namespace
}  // namespace strova
