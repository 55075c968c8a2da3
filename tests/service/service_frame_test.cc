/*
 * Exercises the event loop, which hands timers and signals to handlers on the thread that calls
 * Run, and the functions that deal with the service manager. A test creates the loop, sets its
 * handlers and then calls Run, which blocks until Quit or a stop signal without a handler. Signals
 * are sent to the test's own thread before Run, which works only because the loop holds them back
 * from its creation on. The service manager tests work through environment variables that
 * ScopedEnv restores.
 */
#include "platform/service_frame.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "tests/service/test_support.h"

namespace strova {
namespace {

std::unique_ptr<ServiceEventLoop> MakeLoop(std::vector<int> signals = {SIGUSR1}) {
  std::string error;
  auto loop = ServiceEventLoop::Create(signals, &error);
  EXPECT_NE(loop, nullptr) << error;
  return loop;
}

TEST(ServiceEventLoopTest, TimersRunOnTheLoopThreadUntilQuit) {
  auto loop = MakeLoop();
  std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<uint32_t> fired;
  bool on_loop_thread = true;
  auto handler = [&](uint32_t id) {
    on_loop_thread = on_loop_thread && std::this_thread::get_id() == loop_thread;
    fired.push_back(id);
    // The 1 ms timer may fire several times before the other one does, so the test looks for both
    // ids instead of counting calls.
    bool both = std::find(fired.begin(), fired.end(), 2000u) != fired.end() &&
                std::find(fired.begin(), fired.end(), 8000u) != fired.end();
    if (both) loop->Quit();
  };
  ASSERT_TRUE(loop->SetTimer(2000, std::chrono::milliseconds(1), handler));
  ASSERT_TRUE(loop->SetTimer(8000, std::chrono::milliseconds(2), handler));
  loop->Run();  // returns only once both timers have fired
  EXPECT_TRUE(on_loop_thread);
}

TEST(ServiceEventLoopTest, HandlerMayRestartAndKillItsOwnTimer) {
  auto loop = MakeLoop();
  int restarts = 0;
  // A named std::function, because the handler has to pass itself to SetTimer again.
  std::function<void(uint32_t)> handler = [&](uint32_t id) {
    ASSERT_TRUE(loop->KillTimer(id));
    if (++restarts < 3) {
      loop->SetTimer(id, std::chrono::milliseconds(1), handler);
    } else {
      loop->Quit();
    }
  };
  ASSERT_TRUE(loop->SetTimer(7000, std::chrono::milliseconds(1), handler));
  loop->Run();
  EXPECT_EQ(restarts, 3);
  // The third call removed the timer without setting it again, so nothing is left to kill.
  EXPECT_FALSE(loop->KillTimer(7000));
}

TEST(ServiceEventLoopTest, NothingIsDeliveredAfterQuit) {
  auto loop = MakeLoop();
  int fired = 0;
  auto handler = [&](uint32_t) {
    ++fired;
    loop->Quit();
  };
  ASSERT_TRUE(loop->SetTimer(2000, std::chrono::milliseconds(1), handler));
  ASSERT_TRUE(loop->SetTimer(7000, std::chrono::milliseconds(1), handler));
  ASSERT_TRUE(loop->SetTimer(8000, std::chrono::milliseconds(1), handler));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // all three are due
  loop->Run();
  // All three timers were due when Run began, yet the Quit in the first handler holds back the
  // other two.
  EXPECT_EQ(fired, 1);
}

TEST(ServiceEventLoopTest, QuitFromAnotherThreadOrBeforeRunEndsRun) {
  auto loop = MakeLoop();
  // This Quit must not be lost: with no timer set and no signal sent, the Run after it would never
  // return.
  loop->Quit();
  loop->Run();  // returns at once
  // The thread may get to Quit before or after Run has begun, and either must end it.
  std::thread other([&] { loop->Quit(); });
  loop->Run();
  other.join();
}

TEST(ServiceEventLoopTest, StopSignalReachesTheStopHandlerInsideRun) {
  auto loop = MakeLoop({SIGUSR1});
  int received = 0;
  loop->SetStopHandler([&](int signal) {
    received = signal;
    loop->Quit();
  });
  // Sent before Run: it stays pending and is delivered by Run.
  ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR1), 0);
  loop->Run();
  EXPECT_EQ(received, SIGUSR1);
}

TEST(ServiceEventLoopTest, StopSignalWithoutHandlerEndsRun) {
  auto loop = MakeLoop({SIGUSR2});
  ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR2), 0);
  // Left to its default action, SIGUSR2 would kill the process; coming back from Run shows that
  // the loop took it.
  loop->Run();
}

TEST(ServiceEventLoopTest, SignalWithItsOwnHandlerRunsItAndDoesNotStop) {
  auto loop = MakeLoop({SIGUSR1, SIGHUP});
  int reloads = 0;
  int stops = 0;
  loop->SetSignalHandler(SIGHUP, [&](int signal) {
    EXPECT_EQ(signal, SIGHUP);
    // The second one is sent from inside the handler and delivered after it.
    if (++reloads < 2) {
      ASSERT_EQ(pthread_kill(pthread_self(), SIGHUP), 0);
    } else {
      ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR1), 0);
    }
  });
  loop->SetStopHandler([&](int signal) {
    EXPECT_EQ(signal, SIGUSR1);
    ++stops;
    loop->Quit();
  });
  // The first SIGHUP sends a second one, the second sends SIGUSR1, and only its stop handler
  // quits. That makes two reloads and one stop.
  ASSERT_EQ(pthread_kill(pthread_self(), SIGHUP), 0);
  loop->Run();  // ends only through the stop signal
  EXPECT_EQ(reloads, 2);
  EXPECT_EQ(stops, 1);
}

// An environment variable set for one test and restored afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    // The old value is copied, since the pointer from getenv may not survive the setenv below. A
    // null value removes the variable for the lifetime of the object.
    if (const char* old = getenv(name)) m_old = old, m_hadOld = true;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_hadOld) {
      setenv(m_name, m_old.c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  // Kept as a pointer, so the name must outlive the object; the tests pass literals.
  const char* m_name;
  std::string m_old;
  // Tells a variable that was empty from one that was not set, which m_old alone cannot do.
  bool m_hadOld = false;
};

TEST(ServiceManagerTest, StartedBySystemdWhenItsVariablesAreSet) {
  struct Case {
    const char* notify_socket;
    const char* invocation_id;
    bool expected;
  } cases[] = {
      {nullptr, nullptr, false}, {"/run/systemd/notify", nullptr, true},
      {nullptr, "0123abcd", true}, {"", "", false},
  };
  for (const Case& c : cases) {
    // Null clears a variable that the test run itself may have inherited from systemd. The last
    // case shows that an empty value counts as not set.
    ScopedEnv a("NOTIFY_SOCKET", c.notify_socket);
    ScopedEnv b("INVOCATION_ID", c.invocation_id);
    EXPECT_EQ(IsStartedByServiceManager(), c.expected);
  }
}

TEST(ServiceManagerTest, StateReportsReachTheNotifySocket) {
  TempDir dir;
  std::string path = dir.File("notify");
  // With datagrams each report stays a message of its own, so one recv below returns exactly one
  // report.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, so that a zero byte from the cleared addr remains after the path.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  {
    ScopedEnv env("NOTIFY_SOCKET", path.c_str());
    struct Case {
      ServiceState state;
      const char* text;
    } cases[] = {
        {ServiceState::kStartPending, "STATUS=Start pending"},
        {ServiceState::kRunning, "READY=1\nSTATUS=Running"},
        {ServiceState::kStopPending, "STOPPING=1\nSTATUS=Stop pending"},
        {ServiceState::kStopped, "STATUS=Stopped"},
    };
    for (const Case& c : cases) {
      ASSERT_TRUE(ReportServiceState(c.state));
      char buffer[256];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      ASSERT_GT(n, 0);
      EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.text);
    }
  }
  close(fd);
  // The end of the block brought back the outer value, which may name a real socket, so it is
  // removed explicitly.
  ScopedEnv none("NOTIFY_SOCKET", nullptr);
  EXPECT_FALSE(ReportServiceState(ServiceState::kRunning));
}

TEST(ServiceManagerTest, ConsoleEventLogEntryIsALineOnStdout) {
  ::testing::internal::CaptureStdout();
  WriteEventLogEntry(false, "Brel_Strova2D", "Service started.");
  // The source name does not appear, only the text and a line feed.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Service started.\n");
}

}  // namespace
}  // namespace strova
