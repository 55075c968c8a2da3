// LockedQueue: a first-in first-out queue under its own lock, for the few
// items one client has waiting for a thread that looks at it when told to.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

namespace strova {

template <typename T>
class LockedQueue {
 public:
  LockedQueue() = default;
  LockedQueue(const LockedQueue&) = delete;
  LockedQueue& operator=(const LockedQueue&) = delete;

  void Push(T item) {
    std::lock_guard<std::mutex> lock(m_cs);
    m_queue.push_back(std::move(item));
  }

  // Moves the front element to *out. False when the queue is empty.
  bool Pop(T* out) {
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_queue.empty()) return false;
    *out = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(m_cs);
    m_queue.clear();
  }

 private:
  std::mutex m_cs;
  std::deque<T> m_queue;
};

}  // namespace strova
