#include "net/command_strand.h"

#include <gtest/gtest.h>

#include <string>

namespace strova {
namespace {

Packet Message(const std::string& payload, uint64_t connection = 1) {
  Packet packet;
  packet.payload = payload;
  packet.connection = connection;
  return packet;
}

Packet Start(uint64_t connection) {
  Packet packet;
  packet.kind = Packet::Kind::kConnectionStart;
  packet.connection = connection;
  return packet;
}

// A worker that has taken "a" from a strand of a, b finds the replies over
// their bound and puts "a" back to wait.
class StrandWaitingForReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(strand_.Push(Message("a")));
    ASSERT_FALSE(strand_.Push(Message("b")));
    Packet taken;
    bool more = false;
    ASSERT_TRUE(strand_.TakeNext(&taken, &more));
    strand_.WaitForReplies(std::move(taken));
  }

  std::string Next() {
    Packet packet;
    bool more = false;
    return strand_.TakeNext(&packet, &more) ? packet.payload : "(nothing)";
  }

  CommandStrand strand_;
};

TEST_F(StrandWaitingForReplies, RunsNothingUntilTheWaitEndsThenGoesOnInOrder) {
  EXPECT_EQ(Next(), "(nothing)");
  // A message that comes meanwhile waits too, and makes nothing due.
  EXPECT_FALSE(strand_.Push(Message("c")));
  EXPECT_EQ(Next(), "(nothing)");
  // The end of the wait hands the idle strand to the workers once.
  EXPECT_TRUE(strand_.EndReplyWait());
  EXPECT_FALSE(strand_.EndReplyWait());
  EXPECT_EQ(Next(), "a");
  EXPECT_EQ(Next(), "b");
  EXPECT_EQ(Next(), "c");
}

TEST_F(StrandWaitingForReplies, AWaitEndedWhileTheWorkerStillHoldsTheStrandMakesNoSecondTurn) {
  // The worker has not let the strand go yet: ending the wait hands it to no
  // other worker, and this one goes on with it.
  EXPECT_FALSE(strand_.EndReplyWait());
  EXPECT_EQ(Next(), "a");
  EXPECT_EQ(Next(), "b");
  EXPECT_EQ(Next(), "(nothing)");
}

TEST_F(StrandWaitingForReplies, TheStartOfTheNextConnectionEndsTheWait) {
  EXPECT_EQ(Next(), "(nothing)");
  EXPECT_TRUE(strand_.Push(Start(2)));
  // What the closed connection left comes first, for the worker to drop.
  EXPECT_EQ(Next(), "a");
  EXPECT_EQ(Next(), "b");
  Packet packet;
  bool more = true;
  ASSERT_TRUE(strand_.TakeNext(&packet, &more));
  EXPECT_EQ(packet.kind, Packet::Kind::kConnectionStart);
  EXPECT_FALSE(more);
  EXPECT_FALSE(strand_.EndReplyWait());
}

}  // namespace
}  // namespace strova
