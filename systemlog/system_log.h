// CSystemLog: the service's part in the suite-wide logging scheme of the
// LogManager key (log/log_config.h). In file mode it keeps an hourly dated
// file s<YYYYMMDDHH>_<host address>.txt in the service's log directory and
// removes dated files older than the keeping duration; in database mode it
// keeps no files and removes old rows of the suite's Log_System table instead.
// No component writes message lines into the dated files: each holds its
// byte-order mark, and one that never received more is removed when the next
// one is opened.
//
// The service has one, made from the settings it read (system_log_settings.h),
// started by the run sequence, driven every hour by its own thread (the next
// file) and by the housekeeping timer (retention). Tests make their own with
// a fixed clock and call the steps directly.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "db/db_logic.h"
#include "log/log_config.h"
#include "log/periodic_thread.h"
#include "systemlog/system_log_settings.h"

namespace strova {

class CSystemLog {
 public:
  // The database log's connection string holds at most this many UTF-16
  // units; the registry value is read into at most kMaxConnectionStringBytes.
  static constexpr size_t kMaxConnectionStringUnits = 255;
  static constexpr size_t kMaxConnectionStringBytes = 1024;

  struct Options {
    // The host's address text used in the file names, asked once at Start;
    // empty: an empty text.
    std::function<std::string()> host_address;
    // The current calendar time; empty: the system clock.
    std::function<time_t()> clock;
    // Time between two openings of the dated file.
    std::chrono::milliseconds interval{std::chrono::hours(1)};
  };

  // Takes the log configuration and prepares the database log from the
  // settings' connection string and type; without a connection string the
  // database log has none. A connection string longer than the limits above
  // is refused with a line in the service log, and the database log has none.
  CSystemLog(Options options, SystemLogSettings settings);
  // Stops the hourly thread and closes the current file.
  ~CSystemLog();
  CSystemLog(const CSystemLog&) = delete;
  CSystemLog& operator=(const CSystemLog&) = delete;

  // Stores the host address and the service name, opens the dated file in
  // file mode and starts the hourly thread. True when the thread runs (also
  // when it already ran).
  bool Start(const std::string& service_name);

  // Opens the dated file of the current hour (appending to an existing one,
  // or creating it with the byte-order mark FF FE) and makes it the current
  // file; the previous one is closed, and deleted when it holds 2 bytes or
  // less. A failure is logged ("[EXCEPTION] CSystemLog::CreateLogFile ...")
  // where the file system reports one; a file that cannot be opened at all
  // leaves no current file until the next hour.
  void CreateLogFile();

  // File retention: with a keeping duration of N > 0 days, deletes each
  // dated file of the log directory whose name's date and hour lie more than
  // N x 24 whole hours back. Names that do not carry a valid date are left.
  void DeleteOldLogFiles();

  // Database retention: with DeleteLogAfterDuration and a keeping duration of
  // N > 0 days, deletes the Log_System rows written before the local date N
  // days back, under the database lock. Failures are logged by the database
  // layer.
  void DeleteOldDBLog();

  // What the hourly housekeeping timer runs: database retention in database
  // mode, otherwise file retention when DeleteLogAfterDuration is set.
  void RunRetention();

  const CLogConfig& config() const { return m_config; }
  const std::string& host_address() const { return m_strHostAddress; }
  const CDBLogic& database_log() const { return m_dbLog; }
  // Path of the current file; empty when there is none.
  std::string CurrentFilePath();

 private:
  struct DatedFile;

  std::string DatedFilePath(time_t now) const;

  Options m_options;
  CLogConfig m_config;

  CDBLogic m_dbLog;
  bool m_bConnectionStringRefused = false;
  std::mutex m_dbLock;  // held around each statement on the database log

  std::unique_ptr<DatedFile> m_pFile;  // guarded by m_fileLock
  std::mutex m_fileLock;

  std::string m_strServiceName;
  std::string m_strHostAddress;

  std::mutex m_startMutex;  // guards m_bStarted
  bool m_bStarted = false;
  PeriodicThread m_hourly;  // opens the next dated file every interval
};

}  // namespace strova
