// TimerWindow: the housekeeping timers of the service thread. They run
// on the service thread's event loop, so their jobs never run concurrently
// with each other and only once the start-up has finished.
#pragma once

#include <chrono>
#include <cstdint>

namespace strova {

class CSystemLog;
class ServiceEventLoop;
struct ServerSettings;

inline constexpr uint32_t kLogRetentionTimer = 2000;     // every hour
inline constexpr uint32_t kServerInfoReloadTimer = 7000;  // every hour
inline constexpr uint32_t kGroupVersionTimer = 8000;      // every minute
inline constexpr uint32_t kPendingUploadTimer = 9000;     // every hour

// The periods of the timers; tests shorten them.
struct TimerIntervals {
  std::chrono::milliseconds log_retention{std::chrono::hours(1)};
  std::chrono::milliseconds server_info_reload{std::chrono::hours(1)};
  std::chrono::milliseconds group_version{std::chrono::minutes(1)};
  std::chrono::milliseconds pending_uploads{std::chrono::hours(1)};
};

class TimerWindow {
 public:
  // `loop`, `system_log` and `settings` (which the re-reads write) are not
  // owned and must outlive the timer window.
  TimerWindow(ServiceEventLoop* loop, CSystemLog* system_log, ServerSettings* settings,
              TimerIntervals intervals = {});
  // Stops the timers.
  ~TimerWindow();
  TimerWindow(const TimerWindow&) = delete;
  TimerWindow& operator=(const TimerWindow&) = delete;

  // Starts timers 2000, 7000, 8000 and 9000, in this order. False when one
  // of them cannot be created.
  bool StartTimers();

  // The job of one timer; runs on the loop's thread.
  void OnTimer(uint32_t id);

  // Runs the jobs of timers 7000 and 8000 now (the re-read of the ServerInfo.ini
  // switches and the group version check), as on SIGHUP. Loop thread only.
  void RunSettingsJobs();

 private:
  ServiceEventLoop* const m_pLoop;
  CSystemLog* const m_pSystemLog;
  ServerSettings* const m_pSettings;
  const TimerIntervals m_intervals;
};

}  // namespace strova
