/*
 * Follows the wake event of a LockedQueue through pushes, a removal and pops.
 */
#include "net/locked_queue.h"

#include <gtest/gtest.h>

namespace strova {
namespace {

TEST(LockedQueue, PushSetsAndEmptyPopResetsTheWakeEvent) {
  CEvent wake;
  LockedQueue<int> queue;
  queue.SetWakeEvent(&wake);
  queue.Push(1);
  queue.Push(2);
  queue.Push(1);
  EXPECT_TRUE(wake.IsSet());
  // Must take out both 1s: with one left, the second Pop below would succeed.
  queue.Remove(1);
  int out = 0;
  EXPECT_TRUE(queue.Pop(&out));
  EXPECT_EQ(out, 2);
  // Taking the last item leaves the event set; the failed Pop resets it.
  EXPECT_TRUE(wake.IsSet());
  EXPECT_FALSE(queue.Pop(&out));
  EXPECT_FALSE(wake.IsSet());
}

}  // namespace
}  // namespace strova
