#include "service/timer_window.h"

#include <chrono>

#include "db/group_map.h"
#include "platform/service_frame.h"
#include "service/server_info.h"

namespace strova {
namespace {

constexpr std::chrono::milliseconds kHour(3600000);
constexpr std::chrono::milliseconds kMinute(60000);

}  // namespace

TimerWindow::TimerWindow(ServiceEventLoop* loop) : m_pLoop(loop) {}

TimerWindow::~TimerWindow() {
  for (uint32_t id : {kLogRetentionTimer, kServerInfoReloadTimer, kGroupVersionTimer}) {
    m_pLoop->KillTimer(id);
  }
}

bool TimerWindow::StartTimers() {
  auto on_timer = [this](uint32_t id) { OnTimer(id); };
  return m_pLoop->SetTimer(kLogRetentionTimer, kHour, on_timer) &&
         m_pLoop->SetTimer(kServerInfoReloadTimer, kHour, on_timer) &&
         m_pLoop->SetTimer(kGroupVersionTimer, kMinute, on_timer);
}

void TimerWindow::OnTimer(uint32_t id) {
  switch (id) {
    case kServerInfoReloadTimer:
      // The next re-read comes one interval after the end of this one.
      m_pLoop->KillTimer(kServerInfoReloadTimer);
      ReadServerInfoSwitches();
      m_pLoop->SetTimer(kServerInfoReloadTimer, kHour, [this](uint32_t timer) { OnTimer(timer); });
      break;
    case kLogRetentionTimer:
      // Log retention belongs to the system log, which this build does not
      // have yet; the timer keeps its rhythm.
      break;
    case kGroupVersionTimer:
      // Reloads the group map when ServerInfo.ini [GroupInfo] Version has
      // grown beyond the loaded one, and tries a failed load again.
      GroupMapManager::GetInstance()->CheckGroupVersion();
      break;
    default:
      break;
  }
}

}  // namespace strova
