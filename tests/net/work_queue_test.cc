#include "net/work_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace strova {
namespace {

TEST(WorkQueue, TakesEverythingInOrderAndStopsAWaitingConsumer) {
  WorkQueue<int> queue;
  for (int i : {1, 2, 3}) ASSERT_TRUE(queue.Push(i));
  queue.Remove(2);
  std::deque<int> batch;
  ASSERT_TRUE(queue.TakeAll(&batch));
  EXPECT_EQ(batch, (std::deque<int>{1, 3}));

  // A consumer asleep on an empty queue wakes for the next push, and for Stop.
  std::deque<int> later;
  bool took = false;
  std::thread consumer([&] { took = queue.TakeAll(&later); });
  ASSERT_TRUE(queue.Push(4));
  consumer.join();
  EXPECT_TRUE(took);
  EXPECT_EQ(later, std::deque<int>{4});
  later.clear();
  std::thread stopped([&] { took = queue.TakeAll(&later); });
  queue.Stop();
  stopped.join();
  EXPECT_FALSE(took);
  EXPECT_FALSE(queue.Push(5));
  queue.Restart();
  EXPECT_TRUE(queue.Push(6));
}

}  // namespace
}  // namespace strova
