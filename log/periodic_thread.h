// PeriodicThread: a thread of its own that runs one step every interval, the
// interval counted from the end of the previous wait, until it is stopped.
// The hourly file replacement of the service log and of the system log run
// on one each.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace strova {

class PeriodicThread {
 public:
  PeriodicThread() = default;
  // Stops the thread.
  ~PeriodicThread();
  PeriodicThread(const PeriodicThread&) = delete;
  PeriodicThread& operator=(const PeriodicThread&) = delete;

  // Starts the thread, which waits `interval`, runs `step`, and so on. True
  // when it runs, also when it already ran (the first step and interval then
  // stay); false when the system cannot start it or it was stopped.
  bool Start(std::chrono::milliseconds interval, std::function<void()> step);

  // Ends the wait, lets a step under way finish and joins the thread; it is
  // never started again. May be called again, also before Start. Not from
  // the step.
  void Stop();

 private:
  void Loop();

  std::mutex m_mutex;  // guards m_bStop and m_thread
  std::condition_variable m_wake;
  bool m_bStop = false;
  std::chrono::milliseconds m_interval{0};
  std::function<void()> m_step;
  std::thread m_thread;
};

}  // namespace strova
