// CLogConfig: the logging settings that the suite's services share, from the
// registry key SOFTWARE\Velmora\LogManager: where the dated log files go,
// whether and after how many days old logs are removed, and whether logging
// goes to the database's Log_System table instead of files. Read once at
// service start (systemlog/system_log_settings.h) and held by the system log
// for its retention and for the hourly housekeeping timer. The service log has its own
// fixed place and does not consult it.
#pragma once

#include <cstdint>
#include <string>

namespace strova {

// The registry key of the shared logging settings, below HKEY_LOCAL_MACHINE.
inline constexpr char kLogManagerKey[] = "SOFTWARE\\Velmora\\LogManager";

class CLogConfig {
 public:
  // The defaults, which hold until Load and for every value Load cannot read.
  static constexpr uint32_t kDefaultKeepingDuration = 7;

  CLogConfig() = default;

  // Reads LogPath (as text), DeleteLogAfterDuration, KeepingDuration,
  // LogEnable and LogDB (each a value of at most 4 bytes, of any type) from
  // the key; a value that cannot be read keeps its current value, a missing
  // key keeps them all. An empty log path becomes the instance directory's
  // LogFiles/, and a relative one is taken below the instance directory. The
  // log path then gets a '/' if it lacks one, the service name and a closing
  // '/', and every level of it is created (levels that exist are fine, other
  // failures are ignored). Writes nothing to any log.
  void Load(const std::string& service_name);

  // The service's own log directory after Load (with a trailing '/'); before
  // it, the configured directory.
  const std::string& log_path() const { return m_strLogPath; }
  uint32_t delete_log_after_duration() const { return m_nDeleteLogAfterDuration; }
  // Days beyond which logs are removed; 0 keeps everything.
  uint32_t keeping_duration() const { return m_nKeepingDuration; }
  // Read with the others; this service takes no action on it.
  uint32_t log_enable() const { return m_nLogEnable; }
  // Non-zero: database mode (no dated files; retention on Log_System).
  uint32_t log_db() const { return m_nLogDB; }

 private:
  std::string m_strLogPath;
  uint32_t m_nDeleteLogAfterDuration = 0;
  uint32_t m_nKeepingDuration = kDefaultKeepingDuration;
  uint32_t m_nLogEnable = 0;
  uint32_t m_nLogDB = 0;
};

}  // namespace strova
