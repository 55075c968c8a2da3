#include "net/data_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/gate.h"
#include "tests/support/loopback_peer.h"

namespace strova {
namespace {

// A data server whose sessions do nothing: they wait for an id that never
// comes.
class QuietDataServer : public CSlimIODataSocket {
 protected:
  void OnRecv(IoBuffer* /*buffer*/, DataSession* /*session*/) override {}
  void OnSendStep(DataSession* /*session*/) override {}
  void OnSessionEnded(DataSession* /*session*/) override {}
};

// The loops run on while a data server closes, so a session whose loop is
// too busy to free it in time is waited for, never freed under that loop.
TEST(DataSocket, CloseWaitsForASessionItsBusyLoopFreesLate) {
  LoopPool loops;
  loops.Start(1, "DataSocketTest");
  QuietDataServer server;
  server.SetLoops(&loops);
  DataSessionLimits limits;
  limits.id_timeout = std::chrono::hours(1);
  limits.idle_timeout = std::chrono::hours(1);
  server.SetSessionLimits(limits, nullptr);
  ListenAddress loopback;
  ASSERT_TRUE(ListenAddress::Parse("127.0.0.1", &loopback));
  server.SetListenAddress(loopback);
  ASSERT_TRUE(server.StartServer(0, 4, 1));
  LoopbackPeer peer(server.port());
  ASSERT_TRUE(Eventually([&] { return server.FreeCapacity() == 3; }));

  // The session's loop (the only one) is held up past the close's wait.
  Gate busy;
  loops.Next()->Post([&busy] { busy.Wait(); });
  ASSERT_TRUE(Eventually([&] { return busy.reached(); }));
  std::atomic<bool> closed{false};
  const auto close_started = std::chrono::steady_clock::now();
  std::jthread closer([&] {
    server.CloseServer();
    closed = true;
  });
  // Not a wait for the server: what must hold once its wait is over.
  std::this_thread::sleep_until(close_started + kCloseWaitTime + std::chrono::seconds(1));
  EXPECT_FALSE(closed.load());
  EXPECT_EQ(server.FreeCapacity(), 3);

  // Once the loop goes on, it frees the session and the close returns.
  busy.Open();
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(server.FreeCapacity(), 4);
}

}  // namespace
}  // namespace strova
