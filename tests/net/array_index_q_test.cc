#include "net/array_index_q.h"

#include <gtest/gtest.h>

namespace strova {
namespace {

std::unique_ptr<ArrayIndexQ> Table(int32_t capacity) {
  return std::make_unique<ArrayIndexQ>(capacity, [] { return std::make_unique<CClientConnection>(); });
}

TEST(ArrayIndexQ, HandsOutSlotsRoundRobin) {
  auto table = Table(3);
  EXPECT_EQ(table->GetIndex(), 0);
  EXPECT_EQ(table->GetIndex(), 1);
  EXPECT_TRUE(table->ReleaseIndex(0));
  // The cursor goes on past the freed slot before coming back to it.
  EXPECT_EQ(table->GetIndex(), 2);
  EXPECT_EQ(table->GetIndex(), 0);
  EXPECT_EQ(table->used(), 3);
  EXPECT_EQ(table->GetIndex(), INVALID_INDEX_VALUE);
}

TEST(ArrayIndexQ, ReleaseAndDataCheckTheSlot) {
  auto table = Table(2);
  EXPECT_EQ(table->GetData(0), nullptr);
  int32_t index = table->GetIndex();
  CClientConnection* record = table->GetData(index);
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(table->ReleaseIndex(-1));
  EXPECT_FALSE(table->ReleaseIndex(2));
  EXPECT_FALSE(table->ReleaseIndex(1));  // free already
  EXPECT_TRUE(table->ReleaseIndex(index));
  EXPECT_FALSE(table->ReleaseIndex(index));
  EXPECT_EQ(table->used(), 0);
  EXPECT_EQ(table->GetData(index), nullptr);
  // The record is reused by the next connection of the slot.
  EXPECT_EQ(table->Record(index), record);
}

TEST(ArrayIndexQ, EmptyTableIsAlwaysFull) {
  auto table = Table(0);
  EXPECT_EQ(table->GetIndex(), INVALID_INDEX_VALUE);
}

}  // namespace
}  // namespace strova
