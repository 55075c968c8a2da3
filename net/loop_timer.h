// LoopTimer: a one-shot timer on an event loop that can be cancelled, for
// deadlines of a connection that belongs to that loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace strova {

class EventLoop;

class LoopTimer {
 public:
  explicit LoopTimer(EventLoop* loop);
  // Cancels a pending wait; its callback may still run on the loop, with
  // cancelled true, unless the loop has stopped.
  ~LoopTimer();
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  // Arms the timer. fn runs once on the loop's thread: after delay with
  // cancelled false, or sooner with cancelled true when the timer is armed
  // again or cancelled. Only on the loop's thread (or before it runs).
  void Start(std::chrono::milliseconds delay, std::function<void(bool cancelled)> fn);
  void Cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

}  // namespace strova
