#include "net/loop_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

namespace strova {
namespace {

std::thread::id ThreadOf(EventLoop* loop) {
  std::promise<std::thread::id> id;
  loop->Post([&] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

// Servers that each take one session from the pool still land on different
// threads: the turn is the pool's, not each server's.
TEST(LoopPoolTest, HandsOutEveryLoopInTurnToAllCallers) {
  LoopPool pool;
  EXPECT_EQ(pool.Next(), nullptr);
  pool.Start(3, "test");
  pool.Start(5, "test");  // already running: unchanged
  ASSERT_EQ(pool.size(), 3u);
  std::set<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) threads.insert(ThreadOf(pool.Next()));
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  pool.Clear();
  EXPECT_EQ(pool.Next(), nullptr);
}

}  // namespace
}  // namespace strova
