// ReadyQueue: what the command workers take their work from: client strands
// due to run and the few tasks posted for any worker. Each worker takes one
// entry at a time, so that the clients spread over the workers. A producer
// wakes a worker only when one sleeps, and then the one that fell asleep
// last: its processor and cache are the warmest, and under a light load the
// same few workers do the work while the others stay asleep.
#pragma once

#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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
    Sleeper* wake = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_cs);
      if (m_bStopped) return false;
      m_queue.push_back(std::move(entry));
      if (!m_Asleep.empty()) {
        wake = m_Asleep.back();
        m_Asleep.pop_back();
        wake->woken = true;
      }
    }
    // Outside the lock, so that the worker woken does not wait for it.
    if (wake != nullptr) wake->cv.notify_one();
    return true;
  }

  // Blocks worker number `worker` (below the count given to Restart) until
  // there is an entry or Stop; false once stopped.
  bool Take(int32_t worker, Entry* out) {
    Sleeper* self = m_Sleepers[static_cast<size_t>(worker)].get();
    std::unique_lock<std::mutex> lock(m_cs);
    while (m_queue.empty() && !m_bStopped) {
      self->woken = false;
      m_Asleep.push_back(self);
      self->cv.wait(lock, [&] { return self->woken || m_bStopped; });
      if (!self->woken) std::erase(m_Asleep, self);
    }
    if (m_bStopped) return false;
    *out = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
  }

  // Ends every Take for good and drops what is queued.
  void Stop() {
    std::lock_guard<std::mutex> lock(m_cs);
    m_bStopped = true;
    m_queue.clear();
    for (Sleeper* sleeper : m_Asleep) sleeper->cv.notify_one();
  }

  // Makes the queue usable (again, after Stop) for `workers` workers. While
  // no worker takes from it.
  void Restart(int32_t workers) {
    std::lock_guard<std::mutex> lock(m_cs);
    m_bStopped = false;
    m_queue.clear();
    m_Asleep.clear();
    while (m_Sleepers.size() < static_cast<size_t>(workers)) {
      m_Sleepers.push_back(std::make_unique<Sleeper>());
    }
  }

 private:
  // A worker waiting in Take. Kept as long as the queue, so that a producer
  // may still notify one that has woken meanwhile.
  struct Sleeper {
    std::condition_variable cv;
    bool woken = false;
  };

  std::mutex m_cs;
  std::deque<Entry> m_queue;
  // One for each worker.
  std::vector<std::unique_ptr<Sleeper>> m_Sleepers;
  // The workers asleep, the last to fall asleep at the back.
  std::vector<Sleeper*> m_Asleep;
  bool m_bStopped = false;
};

}  // namespace strova
