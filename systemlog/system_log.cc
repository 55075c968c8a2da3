/*
 * Keeps one dated log file open at a time and removes old log files or old database rows. Start
 * fetches the host address first, because the file names are built from it, then opens a file in
 * file mode and has the periodic thread repeat CreateLogFile. Retention runs apart from that:
 * RunRetention picks files or rows by the same log_db setting. The current file is replaced and
 * read under m_fileLock, since the periodic thread and callers of CurrentFilePath may meet there.
 */
#include "systemlog/system_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db/db_dialect.h"
#include "db/query_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "platform/scoped_fd.h"
#include "platform/text.h"

namespace strova {
namespace {

// CreateLogFile's test for st_size <= 2 relies on this length; a longer mark would keep unused
// files from being removed.
const char kByteOrderMark[2] = {'\xFF', '\xFE'};
// The error text of a failed file step is held in 2048 characters.
constexpr size_t kErrorTextBytes = 2048;
constexpr mode_t kFileMode = 0600;

std::string ErrorText(int error) {
  std::string text = std::strerror(error);
  text.resize(Utf8PrefixLength(text, kErrorTextBytes));
  return text;
}

time_t SystemClock() { return time(nullptr); }

// The value of the leading decimal digits of a field; 0 when there are none.
int FieldValue(const std::string& name, size_t at, size_t length) {
  // The caller must keep at + length within the name. Reading stops at the first non-digit, so
  // "20x4" gives 20, which DatedFileTime refuses as a year.
  int value = 0;
  for (size_t i = at; i < at + length && name[i] >= '0' && name[i] <= '9'; ++i) {
    value = value * 10 + (name[i] - '0');
  }
  return value;
}

// The calendar time of a dated file's name, s<YYYYMMDDHH>..., or -1 when the
// name carries no valid local date and hour.
time_t DatedFileTime(const std::string& name) {
  // The shortest name let through has 15 characters, s plus ten digits plus .txt, so the fields
  // read below, up to index 10, lie inside it.
  if (name.size() <= 14) return -1;
  tm stamp{};
  const int year = FieldValue(name, 1, 4);
  const int month = FieldValue(name, 5, 2);
  const int day = FieldValue(name, 7, 2);
  const int hour = FieldValue(name, 9, 2);
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23) return -1;
  stamp.tm_year = year - 1900;
  stamp.tm_mon = month - 1;
  stamp.tm_mday = day;
  stamp.tm_hour = hour;
  stamp.tm_isdst = -1;  // the system decides
  // Read as local time because DatedFilePath writes local time; the two must agree or ages shift
  // by the zone's offset.
  return mktime(&stamp);
}

// s*.txt, compared as the Windows file search does (without regard to case).
bool IsDatedFileName(const std::string& name) {
  return name.size() >= 5 && (name[0] == 's' || name[0] == 'S') &&
         EqualsNoCaseAscii(std::string_view(name).substr(name.size() - 4), ".txt");
}

}  // namespace

// The current dated file: its descriptor and the path it was opened under.
struct CSystemLog::DatedFile {
  // The path is kept because DatedFilePath gives another name an hour later, and the old file must
  // still be found for deletion.
  DatedFile(int descriptor, std::string file_path) : fd(descriptor), path(std::move(file_path)) {}
  ScopedFd fd;
  const std::string path;
};

CSystemLog::CSystemLog(Options options, SystemLogSettings settings)
    : m_options(std::move(options)), m_config(std::move(settings.config)) {
  // Set before the early returns below, since the other methods call the clock without testing it.
  if (!m_options.clock) m_options.clock = SystemClock;
  if (!settings.has_connection_string) return;
  const size_t units = ToUtf16(settings.connection_string).size();
  if (settings.connection_string_bytes > kMaxConnectionStringBytes || units > kMaxConnectionStringUnits) {
    // A cut string would name another database, or none. The string itself
    // is not logged: it may hold a password.
    m_bConnectionStringRefused = true;
    WriteServiceLog(kLogSystemLogConnectionTooLong, "CSystemLog::CSystemLog", kLogManagerKey,
                    kMaxConnectionStringUnits);
    return;
  }
  m_dbLog.SetDBType(settings.db_type);
  m_dbLog.SetConnectionString(settings.connection_string);
}

// The thread's callback uses this object, so it has to stop before the members are destroyed.
CSystemLog::~CSystemLog() { m_hourly.Stop(); }

bool CSystemLog::Start(const std::string& service_name) {
  std::lock_guard<std::mutex> guard(m_startMutex);
  // A repeated call keeps the first host address and service name and opens no file.
  if (m_bStarted) return true;
  m_strHostAddress = m_options.host_address ? m_options.host_address() : std::string();
  m_strServiceName = service_name;
  if (m_config.log_db() == 0) CreateLogFile();
  // Database mode is chosen at start: nothing changes it later.
  m_bStarted = m_hourly.Start(m_options.interval, [this] {
    if (m_config.log_db() == 0) CreateLogFile();
  });
  return m_bStarted;
}

std::string CSystemLog::DatedFilePath(time_t now) const {
  tm local{};
  localtime_r(&now, &local);
  char name[64];
  snprintf(name, sizeof name, "s%04d%02d%02d%02d_", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour);
  return m_config.log_path() + name + m_strHostAddress + ".txt";
}

void CSystemLog::CreateLogFile() {
  const std::string path = DatedFilePath(m_options.clock());

  std::unique_ptr<DatedFile> next;
  // Tried without O_CREAT first, so that an existing file of this hour keeps its content and gets
  // no second mark. O_NOFOLLOW makes the open fail when the name is a symbolic link.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    next = std::make_unique<DatedFile>(fd, path);
    if (::lseek(fd, 0, SEEK_END) < 0) {
      WriteServiceLog(kLogSystemLogFileError, ErrorText(errno).c_str());
      // Leaving here closes the new descriptor and keeps the former file as the current one.
      return;
    }
  } else {
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      next = std::make_unique<DatedFile>(fd, path);
      if (::write(fd, kByteOrderMark, sizeof kByteOrderMark) != sizeof kByteOrderMark) {
        WriteServiceLog(kLogSystemLogFileError, ErrorText(errno == 0 ? ENOSPC : errno).c_str());
        return;
      }
    }
  }

  std::lock_guard<std::mutex> guard(m_fileLock);
  if (m_pFile) {
    // A file with just its mark has 2 bytes and goes when the name changes; one with 3 bytes
    // stays. With an equal path, unlinking would remove the file just opened.
    struct stat st;
    if (::fstat(m_pFile->fd.get(), &st) != 0) {
      WriteServiceLog(kLogSystemLogFileError2, ErrorText(errno).c_str());
    } else if (st.st_size <= 2 && m_pFile->path != path) {
      // A file that received nothing; the same name reopened is the new file.
      const std::string previous = m_pFile->path;
      // The path was copied out first, because reset destroys the object that holds it.
      m_pFile.reset();
      if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
        WriteServiceLog(kLogSystemLogFileError2, ErrorText(errno).c_str());
      }
    }
  }
  m_pFile = std::move(next);
}

void CSystemLog::DeleteOldLogFiles() {
  const uint32_t keeping = m_config.keeping_duration();
  if (keeping == 0) return;
  const std::string& dir = m_config.log_path();
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const time_t now = m_options.clock();
  const long long limit_hours = static_cast<long long>(keeping) * 24;
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !IsDatedFileName(name)) continue;
    const time_t stamp = DatedFileTime(name);
    if (stamp == static_cast<time_t>(-1)) continue;
    // Whole hours, rounded down: with 7 days the limit is 168, so a file 168 h 59 min old stays
    // and one 169 h old goes. A stamp in the future gives a negative age and stays.
    const long long age_hours = (static_cast<long long>(now) - static_cast<long long>(stamp)) / 3600;
    if (age_hours > limit_hours) ::unlink((dir + name).c_str());
  }
  ::closedir(listing);
}

void CSystemLog::DeleteOldDBLog() {
  const uint32_t keeping = m_config.keeping_duration();
  if (m_config.delete_log_after_duration() == 0 || keeping == 0) return;
  if (m_bConnectionStringRefused) {
    WriteServiceLog(kLogSystemLogRowsNotRemoved, "CSystemLog::DeleteOldDBLog", kLogManagerKey);
    return;
  }
  // With 30 days kept, 15:00 on 31 March 2024 gives 1 March, passed on as 2024-03-01; the time of
  // day is dropped.
  const time_t cut_off = m_options.clock() - static_cast<time_t>(keeping) * 86400;
  tm local{};
  char date[32];
  if (localtime_r(&cut_off, &local) != nullptr) {
    snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  } else {
    snprintf(date, sizeof date, "%04d-%02d-%02d", 0, 0, 0);
  }
  std::lock_guard<std::mutex> guard(m_dbLock);
  m_dbLog.ExecuteSQL(DeleteSystemLogQuery(m_dbLog.db_type(), date).strText);
}

// DeleteOldDBLog tests delete_log_after_duration itself, while DeleteOldLogFiles does not, so the
// file branch has to test it here.
void CSystemLog::RunRetention() {
  if (m_config.log_db() != 0) {
    DeleteOldDBLog();
  } else if (m_config.delete_log_after_duration() != 0) {
    DeleteOldLogFiles();
  }
}

// Returns a copy, since CreateLogFile may destroy the DatedFile as soon as the lock is released.
std::string CSystemLog::CurrentFilePath() {
  std::lock_guard<std::mutex> guard(m_fileLock);
  return m_pFile ? m_pFile->path : std::string();
}

}  // namespace strova
