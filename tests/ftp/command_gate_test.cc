// The command gate: open, it lets every command in and out; shut, it lets
// none in, and WaitEmpty returns only once the last one inside has left.
#include "ftp/command_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace strova {
namespace {

TEST(CommandGateTest, AShutGateLetsNoneInAndWaitsForTheOnesInside) {
  CommandGate gate;
  ASSERT_TRUE(gate.Enter());
  ASSERT_TRUE(gate.Enter());
  gate.Leave();
  gate.Shut();
  EXPECT_FALSE(gate.Enter());
  std::atomic<bool> empty{false};
  std::thread waiter([&] {
    gate.WaitEmpty();
    empty = true;
  });
  // A refused entry leaves nothing behind that the waiter would wait for.
  EXPECT_FALSE(gate.Enter());
  gate.Leave();
  waiter.join();
  EXPECT_TRUE(empty.load());
  EXPECT_FALSE(gate.Enter());
}

// Many threads pass the gate while it is shut: once WaitEmpty returns, none
// is inside and none gets in any more.
TEST(CommandGateTest, WaitEmptyReturnsWithNoneInsideWhileManyPass) {
  CommandGate gate;
  std::atomic<int> inside{0};
  std::atomic<bool> shut{false};
  std::atomic<int> entered_after{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      ++started;
      while (true) {
        const bool was_shut = shut.load();
        if (!gate.Enter()) {
          if (was_shut) return;
          continue;
        }
        if (was_shut) ++entered_after;
        ++inside;
        std::this_thread::yield();
        --inside;
        gate.Leave();
      }
    });
  }
  while (started.load() < 8) std::this_thread::yield();
  gate.Shut();
  shut = true;
  gate.WaitEmpty();
  EXPECT_EQ(inside.load(), 0);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(entered_after.load(), 0);
  EXPECT_EQ(inside.load(), 0);
}

}  // namespace
}  // namespace strova
