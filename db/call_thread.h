// DBCallThread: a thread that runs the driver calls of one connection for a
// caller who waits for each only until a deadline. A server that keeps its
// connection open and answers nothing (a stopped server, a link that holds
// its packets) leaves the driver blocked in a read that neither the driver's
// query time-out (which the server enforces) nor TCP ends: the caller then
// goes on without the call, which finishes here whenever the server answers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace strova {

class DBCallThread {
 public:
  DBCallThread();
  // Ends the thread. Must not run while a call given up on still runs
  // (RunAfterCall is for that), except from a call on the thread itself.
  ~DBCallThread();
  DBCallThread(const DBCallThread&) = delete;
  DBCallThread& operator=(const DBCallThread&) = delete;

  // Runs `call` on the thread. True when it returned by `deadline`; false
  // when the caller stopped waiting: the call still runs, so it must own, or
  // keep alive, everything it touches. One call at a time.
  bool Run(std::function<void()> call, std::chrono::steady_clock::time_point deadline);

  // Runs `last` on the thread once the call given up on has returned, and
  // then ends the thread: how the owner lets go of what that call still uses
  // (`last` may destroy this object).
  void RunAfterCall(std::function<void()> last);

 private:
  struct State;
  static void Loop(std::shared_ptr<State> state);

  std::shared_ptr<State> m_pState;
  std::thread m_thread;
};

}  // namespace strova
