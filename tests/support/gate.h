// Gate: where a thread under test waits until the test opens it, and how the
// test learns that the thread got there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace strova {

class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bOpen = true;
    }
    m_cv.notify_all();
  }
  // Waits until the gate is open.
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bReached = true;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return m_bOpen; });
  }
  // True once a thread waits here (or has passed).
  bool reached() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bReached;
  }
  // Waits until a thread waits here (or has passed); false when none came
  // within a bound generous for sanitizer builds on a loaded machine.
  bool WaitReached() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_bReached; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bOpen = false;
  bool m_bReached = false;
};

}  // namespace strova
