/*
 * Checks how the pool hands out ports, takes them back and changes its range. Each case fills a
 * fresh pool with InitPasvPorts, highest port first, and reads the state back through
 * AcquirePasvPort, where -1 means that none is free. Acquiring a port also takes it, so the order
 * of the calls matters.
 */
#include "transfer/pasv_port_pool.h"

#include <gtest/gtest.h>

namespace strova {
namespace {

TEST(PasvPortPool, HandsOutTheFirstFreePortInOrder) {
  PasvPortPool pool;
  ASSERT_EQ(pool.InitPasvPorts(55109, 55100), 1);
  for (int32_t port = 55100; port <= 55109; ++port) EXPECT_EQ(pool.AcquirePasvPort(), port);
  // The eleventh channel finds none.
  EXPECT_EQ(pool.AcquirePasvPort(), -1);
  pool.ReleasePasvPort(55104);
  pool.ReleasePasvPort(55102);
  // Given back as 55104 and then 55102, yet handed out lowest first: the order of release does not
  // count.
  EXPECT_EQ(pool.AcquirePasvPort(), 55102);
  EXPECT_EQ(pool.AcquirePasvPort(), 55104);
  EXPECT_EQ(pool.AcquirePasvPort(), -1);
  // A port outside the pool changes nothing.
  pool.ReleasePasvPort(60000);
  EXPECT_EQ(pool.AcquirePasvPort(), -1);
}

TEST(PasvPortPool, RefusesAnEmptyRangeOrOneOutsideThePortNumbers) {
  struct Case {
    int32_t highest;
    int32_t lowest;
    int result;
  };
  for (Case c : {Case{55099, 55100, 0}, Case{10, 0, 0}, Case{70000, 65000, 0},
                 Case{65535, 65535, 1}, Case{1, 1, 1}}) {
    PasvPortPool pool;
    EXPECT_EQ(pool.InitPasvPorts(c.highest, c.lowest), c.result) << c.lowest << ".." << c.highest;
    EXPECT_EQ(pool.AcquirePasvPort(), c.result == 1 ? c.lowest : -1);
  }
}

TEST(PasvPortPool, ANewRangeKeepsThePortsStillInUse) {
  PasvPortPool pool;
  ASSERT_EQ(pool.InitPasvPorts(102, 100), 1);
  EXPECT_EQ(pool.AcquirePasvPort(), 100);
  EXPECT_EQ(pool.AcquirePasvPort(), 101);
  ASSERT_EQ(pool.InitPasvPorts(103, 101), 1);
  // 101 still belongs to its channel; 100 left the pool.
  EXPECT_EQ(pool.AcquirePasvPort(), 102);
  // Port 100 is outside 101..103 now, so giving it back must not offer it again: 103 comes next,
  // then none.
  pool.ReleasePasvPort(100);
  EXPECT_EQ(pool.AcquirePasvPort(), 103);
  EXPECT_EQ(pool.AcquirePasvPort(), -1);
  pool.ReleasePasvPort(101);
  EXPECT_EQ(pool.AcquirePasvPort(), 101);
  // A failed fill leaves the pool as it was.
  EXPECT_EQ(pool.InitPasvPorts(1, 2), 0);
  EXPECT_EQ(pool.AcquirePasvPort(), -1);
}

}  // namespace
}  // namespace strova
