// FdWatch: the readiness of one descriptor (a listener or a connected
// socket) on one EventLoop, for a connection that makes its own non-blocking
// system calls: a wait for readable or writable runs its callback on the
// loop's thread. The descriptor stays the caller's, who detaches it before
// closing it. Not thread-safe: the caller serialises every call, normally by
// making them on the loop's thread.
#pragma once

#include <functional>
#include <memory>

namespace strova {

class EventLoop;

class FdWatch {
 public:
  explicit FdWatch(EventLoop* loop);
  // Detaches.
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  // Watches fd from now on. False (errno set) when it cannot be watched.
  bool Attach(int fd);
  // Stops watching: waits not yet done run their callbacks with cancelled
  // true. The descriptor stays open.
  void Detach();

  // fn runs once on the loop's thread when the descriptor can be read (or
  // has ended or failed) / can be written (or has failed), also when it
  // already could before the wait. cancelled is true when Detach came first.
  void WaitReadable(std::function<void(bool cancelled)> fn);
  void WaitWritable(std::function<void(bool cancelled)> fn);

 private:
  void Wait(bool writable, std::function<void(bool cancelled)> fn);

  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

}  // namespace strova
