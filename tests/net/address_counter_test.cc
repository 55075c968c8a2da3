#include "net/address_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace strova {
namespace {

TEST(AddressCounterTest, EachAddressHoldsUpToItsLimit) {
  AddressCounter counter;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(counter.TryAdd("10.0.0.1", 3)) << i;
  EXPECT_FALSE(counter.TryAdd("10.0.0.1", 3));
  // Another address has its own count.
  EXPECT_TRUE(counter.TryAdd("10.0.0.2", 3));
  EXPECT_EQ(counter.Count("10.0.0.1"), 3);
  counter.Remove("10.0.0.1");
  EXPECT_TRUE(counter.TryAdd("10.0.0.1", 3));
  EXPECT_FALSE(counter.TryAdd("10.0.0.1", 3));
  // A limit of 0 is no bound; a removal of what was never counted is none.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(counter.TryAdd("10.0.0.3", 0));
  counter.Remove("10.0.0.9");
  EXPECT_EQ(counter.Count("10.0.0.9"), 0);
}

TEST(AddressCounterTest, TotalAndBusiestFollowAddsAndRemovals) {
  AddressCounter counter;
  std::string busiest = "none";
  EXPECT_EQ(counter.Total(), 0);
  EXPECT_EQ(counter.Busiest(&busiest), 0);
  EXPECT_EQ(busiest, "none");
  ASSERT_TRUE(counter.TryAdd("10.0.0.1", 0));
  ASSERT_TRUE(counter.TryAdd("10.0.0.2", 0));
  ASSERT_TRUE(counter.TryAdd("10.0.0.2", 0));
  EXPECT_FALSE(counter.TryAdd("10.0.0.2", 2));  // a refusal counts nothing
  EXPECT_EQ(counter.Total(), 3);
  EXPECT_EQ(counter.Busiest(&busiest), 2);
  EXPECT_EQ(busiest, "10.0.0.2");
  // Removals of what is not counted take nothing off the total.
  counter.Remove("10.0.0.9");
  counter.Remove("10.0.0.2");
  counter.Remove("10.0.0.2");
  counter.Remove("10.0.0.2");
  EXPECT_EQ(counter.Total(), 1);
  EXPECT_EQ(counter.Busiest(&busiest), 1);
  EXPECT_EQ(busiest, "10.0.0.1");
}

TEST(AddressCounterTest, ARefusalLineIsDueOnceASecondPerAddressWithTheCountSinceTheLast) {
  AddressCounter counter;
  int32_t refused = 0;
  EXPECT_TRUE(counter.RefusalDue("10.0.0.1", &refused));
  EXPECT_EQ(refused, 1);
  // Within the second: counted, no line; another address has its own.
  EXPECT_FALSE(counter.RefusalDue("10.0.0.1", &refused));
  EXPECT_FALSE(counter.RefusalDue("10.0.0.1", &refused));
  EXPECT_TRUE(counter.RefusalDue("10.0.0.2", &refused));
  EXPECT_EQ(refused, 1);
}

TEST(AddressCounterTest, TheSweepOfRefusedAddressesKeepsTheCountsOfHeldOnes) {
  AddressCounter counter;
  int32_t refused = 0;
  ASSERT_TRUE(counter.TryAdd("192.168.0.1", 2));
  // Refusals of ever new addresses, each due at once (its address had no
  // line yet), past the size at which the table is swept.
  for (int i = 0; i < 20000; ++i) {
    std::string address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    EXPECT_TRUE(counter.RefusalDue(address, &refused));
  }
  EXPECT_EQ(counter.Count("192.168.0.1"), 1);
  EXPECT_TRUE(counter.TryAdd("192.168.0.1", 2));
  EXPECT_FALSE(counter.TryAdd("192.168.0.1", 2));
}

TEST(AddressCounterTest, CountsStayExactUnderThreads) {
  AddressCounter counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        if (counter.TryAdd("10.0.0.1", 0)) counter.Remove("10.0.0.1");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.Count("10.0.0.1"), 0);
}

}  // namespace
}  // namespace strova
