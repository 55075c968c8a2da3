// CServiceLog: the writer behind WriteServiceLog. It stamps each line with the
// local time and the calling thread, appends it in UTF-16LE to the current
// hourly file, and runs the writer thread that opens the next file every hour.
// The service uses one process-wide instance (log/service_log.h); tests make
// their own with a fixed clock and drive the hourly step themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "log/periodic_thread.h"

namespace strova {

// A local wall-clock moment as the log stamps it and names its files.
struct LogTime {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The current local time with millisecond precision.
LogTime LocalLogTime();

// The lock that guards the current file: a plain mutex, or one that spins
// `spin_count` times before it blocks (UseSpinLock). Meets BasicLockable.
class CServiceLogLock {
 public:
  explicit CServiceLogLock(int spin_count) : m_nSpinCount(spin_count) {}
  void lock();
  void unlock() { m_mutex.unlock(); }

 private:
  const int m_nSpinCount;
  std::mutex m_mutex;
};

class CServiceLog {
 public:
  struct Options {
    // Directory that receives Log_<name>Server, with a trailing '/'. Empty:
    // the instance directory at the time of Start.
    std::string module_directory;
    // The UseSpinLock setting: 0 a plain lock, any other value a spinning one.
    int use_spin_lock = 0;
    // Source of the local time; empty: LocalLogTime.
    std::function<LogTime()> clock;
    // Time between two openings of the next file.
    std::chrono::milliseconds interval{std::chrono::hours(1)};
    // Receives each line (UTF-8, without CR LF) while no file is open; empty:
    // stderr, which stands in for the debugger output.
    std::function<void(std::string_view)> debug_output;
  };

  explicit CServiceLog(Options options);
  // Stops the writer thread and shuts the log down as Close does.
  ~CServiceLog();
  CServiceLog(const CServiceLog&) = delete;
  CServiceLog& operator=(const CServiceLog&) = delete;

  // Formats the UTF-8 printf-style message and writes one stamped line to the
  // current file, or to the debug output while there is none. Does nothing
  // once Close has begun. Any thread; never fails the caller: a line that
  // cannot be written is dropped.
  void WriteV(const char* format, va_list args);
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Stores the log name, creates the log directory (an existing one is fine),
  // opens the first file and starts the writer thread, which opens the next
  // one every interval. True when the thread runs, also when it already ran;
  // false when it cannot be created.
  bool Start(const std::string& log_name);

  // The writer's hourly step: opens the file named after the current hour
  // (appending to an existing one, or creating it with the byte-order mark),
  // puts it in place, then closes the previous file and deletes it when it
  // holds nothing but the byte-order mark. Called by the writer thread; tests
  // call it directly on a log that was given a name with Start.
  void OpenNextFile();

  // Process exit: stops the writer thread, stops all further output, deletes
  // the current file when it is empty (0 bytes) and closes it. Idempotent.
  void Close();

  // Path of the current file; empty when none is open.
  std::string CurrentFilePath();

 private:
  struct LogFile;

  void EmitToDebugOutput(std::u16string_view line);
  std::string HourFilePath(const LogTime& t) const;

  Options m_options;
  std::atomic<int> m_nClosing{0};
  CServiceLogLock m_lock;
  std::unique_ptr<LogFile> m_pFile;  // guarded by m_lock
  std::string m_strLogName;
  std::string m_strDirectory;

  std::mutex m_startMutex;  // guards the two flags
  bool m_bStarted = false;
  bool m_bClosed = false;
  PeriodicThread m_writer;  // opens the next file every interval
};

}  // namespace strova
