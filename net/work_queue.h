// WorkQueue: a first-in first-out queue between the threads that produce work
// and the one thread that consumes it. The consumer takes everything queued in
// one step and sleeps only when there is nothing; a producer wakes it only
// when it sleeps, so a busy consumer costs its producers no system call.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace strova {

template <typename T>
class WorkQueue {
 public:
  WorkQueue() = default;
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Appends item; false (item dropped) once Stop was called.
  bool Push(T item) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(m_cs);
      if (m_bStopped) return false;
      m_queue.push_back(std::move(item));
      wake = m_bSleeping;
      m_bSleeping = false;
    }
    if (wake) m_cv.notify_one();
    return true;
  }

  // Blocks until there is work or Stop; moves everything queued to *batch
  // (which must be empty). False once stopped.
  bool TakeAll(std::deque<T>* batch) {
    std::unique_lock<std::mutex> lock(m_cs);
    while (m_queue.empty() && !m_bStopped) {
      m_bSleeping = true;
      m_cv.wait(lock);
    }
    m_bSleeping = false;
    if (m_bStopped) return false;
    batch->swap(m_queue);
    return true;
  }

  // Ends TakeAll for good and drops what is queued. Later pushes are refused.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_cs);
      m_bStopped = true;
      m_queue.clear();
    }
    m_cv.notify_all();
  }

  // Makes the queue usable again after Stop.
  void Restart() {
    std::lock_guard<std::mutex> lock(m_cs);
    m_bStopped = false;
    m_queue.clear();
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(m_cs);
    m_queue.clear();
  }

  // Removes every element equal to value.
  void Remove(const T& value) {
    std::lock_guard<std::mutex> lock(m_cs);
    std::erase(m_queue, value);
  }

 private:
  std::mutex m_cs;
  std::condition_variable m_cv;
  std::deque<T> m_queue;
  bool m_bSleeping = false;
  bool m_bStopped = false;
};

}  // namespace strova
