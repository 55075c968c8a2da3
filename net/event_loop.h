// EventLoop: one completion thread of a connection engine and the event loop
// it runs (an Asio io_context driven by that thread alone). A connection
// belongs to one loop for its whole life, so its completions never migrate
// between threads or contend with another thread's; work posted from another
// thread wakes the loop only when it sleeps in the kernel.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace strova {

class EventLoop {
 public:
  // Creates the loop; its thread starts with Start. `name` is for log lines.
  explicit EventLoop(std::string name);
  // Stops the loop and joins its thread; work not yet run is dropped.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Starts the thread. False (logged) when it cannot be started.
  bool Start();
  // Runs fn on the loop's thread, after the work already queued. Any thread.
  void Post(std::function<void()> fn);
  // Runs fn on the loop's thread once `delay` has passed. Any thread. Dropped
  // when the loop stops first.
  void PostAfter(std::chrono::milliseconds delay, std::function<void()> fn);
  // Runs fn on the loop's thread every `interval` until the loop stops.
  void RunEvery(std::chrono::milliseconds interval, std::function<void()> fn);
  // Makes the thread leave the loop and joins it. Idempotent.
  void Stop();
  // True on the loop's own thread.
  bool InLoopThread() const;

  // The io_context, for the socket implementation in this folder only.
  void* native();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
  std::string m_strName;
  std::jthread m_Thread;
};

}  // namespace strova
