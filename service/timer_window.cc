#include "service/timer_window.h"

#include <time.h>

#include "db/group_map.h"
#include "ftp/server_settings.h"
#include "systemlog/system_log.h"
#include "platform/service_frame.h"
#include "service/server_info.h"
#include "store/pending_uploads.h"

namespace strova {

TimerWindow::TimerWindow(ServiceEventLoop* loop, CSystemLog* system_log, ServerSettings* settings,
                         TimerIntervals intervals)
    : m_pLoop(loop), m_pSystemLog(system_log), m_pSettings(settings), m_intervals(intervals) {}

TimerWindow::~TimerWindow() {
  for (uint32_t id : {kLogRetentionTimer, kServerInfoReloadTimer, kGroupVersionTimer,
                      kPendingUploadTimer}) {
    m_pLoop->KillTimer(id);
  }
}

bool TimerWindow::StartTimers() {
  auto on_timer = [this](uint32_t id) { OnTimer(id); };
  return m_pLoop->SetTimer(kLogRetentionTimer, m_intervals.log_retention, on_timer) &&
         m_pLoop->SetTimer(kServerInfoReloadTimer, m_intervals.server_info_reload, on_timer) &&
         m_pLoop->SetTimer(kGroupVersionTimer, m_intervals.group_version, on_timer) &&
         m_pLoop->SetTimer(kPendingUploadTimer, m_intervals.pending_uploads, on_timer);
}

void TimerWindow::OnTimer(uint32_t id) {
  switch (id) {
    case kServerInfoReloadTimer:
      // The next re-read comes one interval after the end of this one.
      m_pLoop->KillTimer(kServerInfoReloadTimer);
      ReadServerInfoSwitches(m_pSettings);
      m_pLoop->SetTimer(kServerInfoReloadTimer, m_intervals.server_info_reload,
                        [this](uint32_t timer) { OnTimer(timer); });
      break;
    case kLogRetentionTimer:
      // Old rows in database mode, old dated files otherwise, when enabled.
      m_pSystemLog->RunRetention();
      break;
    case kGroupVersionTimer:
      // Reloads the group map when ServerInfo.ini [GroupInfo] Version has
      // grown beyond the loaded one, and tries a failed load again; reads
      // the welcome's CryptType again.
      GroupMapManager::GetInstance()->CheckGroupVersion();
      ReadCryptTypeSetting(m_pSettings);
      break;
    case kPendingUploadTimer:
      // Uploads cut short and not continued within "Pending upload hours".
      PendingUploads::Global().RemoveExpired(time(nullptr));
      break;
    default:
      break;
  }
}

void TimerWindow::RunSettingsJobs() {
  OnTimer(kServerInfoReloadTimer);
  OnTimer(kGroupVersionTimer);
}

}  // namespace strova
