// TimerWindow: the three housekeeping timers of the service thread. They run
// on the service thread's event loop, so their jobs never run concurrently
// with each other and only once the start-up has finished.
#pragma once

#include <cstdint>

namespace strova {

class ServiceEventLoop;

inline constexpr uint32_t kLogRetentionTimer = 2000;     // every hour
inline constexpr uint32_t kServerInfoReloadTimer = 7000;  // every hour
inline constexpr uint32_t kGroupVersionTimer = 8000;      // every minute

class TimerWindow {
 public:
  // `loop` is not owned and must outlive the timer window.
  explicit TimerWindow(ServiceEventLoop* loop);
  // Stops the timers.
  ~TimerWindow();
  TimerWindow(const TimerWindow&) = delete;
  TimerWindow& operator=(const TimerWindow&) = delete;

  // Starts timers 2000, 7000 and 8000, in this order. False when one of them
  // cannot be created.
  bool StartTimers();

  // The job of one timer; runs on the loop's thread.
  void OnTimer(uint32_t id);

 private:
  ServiceEventLoop* const m_pLoop;
};

}  // namespace strova
