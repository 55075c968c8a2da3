// LockedQueue: a first-in first-out queue under its own lock with an optional
// wake event, set by every push and reset by a pop that finds the queue empty,
// so that one consumer thread can sleep on the event until there is work.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include "net/event.h"

namespace strova {

template <typename T>
class LockedQueue {
 public:
  LockedQueue() = default;
  LockedQueue(const LockedQueue&) = delete;
  LockedQueue& operator=(const LockedQueue&) = delete;

  // The event to set on push and reset when found empty, or nullptr for none.
  // Not owned; must outlive its use here.
  void SetWakeEvent(CEvent* event) {
    std::lock_guard<std::mutex> lock(m_cs);
    m_pWakeEvent = event;
  }

  void Push(T item) {
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_pWakeEvent != nullptr) m_pWakeEvent->Set();
    m_queue.push_back(std::move(item));
  }

  // Moves the front element to *out. False (and the wake event reset) when the
  // queue is empty.
  bool Pop(T* out) {
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_queue.empty()) {
      if (m_pWakeEvent != nullptr) m_pWakeEvent->Reset();
      return false;
    }
    *out = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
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

  bool Empty() const {
    std::lock_guard<std::mutex> lock(m_cs);
    return m_queue.empty();
  }

 private:
  mutable std::mutex m_cs;
  std::deque<T> m_queue;
  CEvent* m_pWakeEvent = nullptr;
};

}  // namespace strova
