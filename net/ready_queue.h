// ReadyQueue: what the command workers take their work from: client strands
// due to run and the few tasks posted for any worker. Each worker takes one
// entry at a time, so that the clients spread over the workers; a producer
// wakes a worker only when one sleeps.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace strova {

class CClientConnection;

class ReadyQueue {
 public:
  // A strand due to run (client), or a task (client nullptr).
  struct Entry {
    CClientConnection* client = nullptr;
    std::function<void()> task;
  };

  ReadyQueue() = default;
  ReadyQueue(const ReadyQueue&) = delete;
  ReadyQueue& operator=(const ReadyQueue&) = delete;

  // Appends entry; false (dropped) once stopped.
  bool Push(Entry entry) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(m_cs);
      if (m_bStopped) return false;
      m_queue.push_back(std::move(entry));
      wake = m_nSleeping > 0;
    }
    if (wake) m_cv.notify_one();
    return true;
  }

  // Blocks until there is an entry or Stop; false once stopped.
  bool Take(Entry* out) {
    std::unique_lock<std::mutex> lock(m_cs);
    while (m_queue.empty() && !m_bStopped) {
      ++m_nSleeping;
      m_cv.wait(lock);
      --m_nSleeping;
    }
    if (m_bStopped) return false;
    *out = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
  }

  // Ends every Take for good and drops what is queued.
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

 private:
  std::mutex m_cs;
  std::condition_variable m_cv;
  std::deque<Entry> m_queue;
  int m_nSleeping = 0;
  bool m_bStopped = false;
};

}  // namespace strova
