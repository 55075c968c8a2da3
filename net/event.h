// CEvent: a manual-reset event. Set wakes every waiter and stays set until
// Reset; Wait returns at once while it is set.
#pragma once

#include <condition_variable>
#include <mutex>

namespace strova {

class CEvent {
 public:
  CEvent() = default;
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignaled = true;
    m_cv.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignaled = false;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bSignaled; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSignaled;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bSignaled = false;
};

}  // namespace strova
