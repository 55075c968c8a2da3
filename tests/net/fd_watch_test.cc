#include "net/fd_watch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "net/event_loop.h"
#include "platform/scoped_fd.h"

namespace strova {
namespace {

// A generous bound, only so that a wait that never ends fails the test
// instead of hanging it.
constexpr auto kGuard = std::chrono::seconds(30);

// A watch on one end of a socket pair, every call made on the loop's thread
// as the watch asks.
class FdWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    m_Watched.Reset(fds[0]);
    m_Peer.Reset(fds[1]);
    ASSERT_TRUE(m_Loop.Start());
    m_pWatch = std::make_unique<FdWatch>(&m_Loop);
    bool attached = false;
    OnLoop([&] { attached = m_pWatch->Attach(m_Watched.get()); });
    ASSERT_TRUE(attached);
  }
  void TearDown() override {
    OnLoop([&] { m_pWatch.reset(); });
  }

  void OnLoop(const std::function<void()>& fn) {
    std::promise<void> done;
    m_Loop.Post([&] {
      fn();
      done.set_value();
    });
    done.get_future().get();
  }
  // Starts a wait on the loop; its future gets `cancelled`.
  std::future<bool> Wait(bool writable) {
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> future = result->get_future();
    OnLoop([&] {
      auto fn = [result](bool cancelled) { result->set_value(cancelled); };
      if (writable) {
        m_pWatch->WaitWritable(fn);
      } else {
        m_pWatch->WaitReadable(fn);
      }
    });
    return future;
  }

  EventLoop m_Loop{"fd watch test"};
  ScopedFd m_Watched;
  ScopedFd m_Peer;
  std::unique_ptr<FdWatch> m_pWatch;
};

// Bytes that are there are reported to every wait until they are read, not
// only to the wait that was pending when they came.
TEST_F(FdWatchTest, ReadableBytesAreReportedToEveryWaitUntilRead) {
  std::future<bool> first = Wait(false);
  ASSERT_EQ(write(m_Peer.get(), "x", 1), 1);
  ASSERT_EQ(first.wait_for(kGuard), std::future_status::ready);
  EXPECT_FALSE(first.get());
  std::future<bool> again = Wait(false);
  ASSERT_EQ(again.wait_for(kGuard), std::future_status::ready);
  EXPECT_FALSE(again.get());
  char byte = 0;
  EXPECT_EQ(read(m_Watched.get(), &byte, 1), 1);
}

TEST_F(FdWatchTest, ASocketWithRoomIsWritable) {
  std::future<bool> writable = Wait(true);
  ASSERT_EQ(writable.wait_for(kGuard), std::future_status::ready);
  EXPECT_FALSE(writable.get());
}

// Detach ends a pending wait as cancelled and leaves the descriptor open.
TEST_F(FdWatchTest, DetachCancelsThePendingWaitAndKeepsTheDescriptor) {
  std::future<bool> pending = Wait(false);
  OnLoop([&] { m_pWatch->Detach(); });
  ASSERT_EQ(pending.wait_for(kGuard), std::future_status::ready);
  EXPECT_TRUE(pending.get());
  EXPECT_NE(fcntl(m_Watched.get(), F_GETFD), -1);
  EXPECT_EQ(write(m_Peer.get(), "y", 1), 1);
  char byte = 0;
  EXPECT_EQ(read(m_Watched.get(), &byte, 1), 1);
}

}  // namespace
}  // namespace strova
