#include "log/service_log_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/instance.h"
#include "platform/owner_mode.h"
#include "platform/text.h"

namespace strova {
namespace {

// Largest message in UTF-16 units: the message buffer holds 200,000 wide
// characters with the terminator. Longer messages are cut.
constexpr size_t kMaxMessageUnits = 200000 - 1;

const char kByteOrderMark[2] = {'\xFF', '\xFE'};

// The log records members' logins and transfers: its folder and files are
// the service user's only.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

static_assert(std::endian::native == std::endian::little,
              "log lines are written as the in-memory UTF-16 code units (UTF-16LE)");

// The calling thread's id, asked of the kernel once per thread: a line is
// written often, and the id never changes, except in a forked child, where
// the one thread has a new id.
thread_local pid_t t_nThreadId = 0;

pid_t ThreadId() {
  static const bool reset_in_child = pthread_atfork(nullptr, nullptr, [] { t_nThreadId = 0; }) == 0;
  (void)reset_in_child;
  if (t_nThreadId == 0) t_nThreadId = gettid();
  return t_nThreadId;
}

std::string FormatMessage(const char* format, va_list args) {
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Cuts the message to the log's limit without splitting a surrogate pair.
void LimitMessage(std::u16string* message) {
  if (message->size() <= kMaxMessageUnits) return;
  size_t end = kMaxMessageUnits;
  char16_t last = (*message)[end - 1];
  if (last >= 0xD800 && last <= 0xDBFF) --end;
  message->resize(end);
}

// Writes all of data; false when the file refuses part of it.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Creates the log folder, or tightens the one an earlier version left. The
// folder itself is changed, never one a link points to.
void MakeLogFolder(const std::string& path) {
  ::mkdir(path.c_str(), kFolderMode);  // may exist already
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  RestrictToOwner(fd, kFolderMode);
  ::close(fd);
}

}  // namespace

// An open hourly file: the descriptor and the path it was opened under.
struct CServiceLog::LogFile {
  LogFile(int descriptor, std::string file_path) : fd(descriptor), path(std::move(file_path)) {}
  ~LogFile() { ::close(fd); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Length in bytes, or -1 when it cannot be read.
  long long Length() const {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  }

  const int fd;
  const std::string path;
};

LogTime LocalLogTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  LogTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

void CServiceLogLock::lock() {
  for (int i = 0; i < m_nSpinCount; ++i) {
    if (m_mutex.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  m_mutex.lock();
}

CServiceLog::CServiceLog(Options options)
    : m_options(std::move(options)), m_lock(m_options.use_spin_lock != 0 ? 1000 : 0) {
  if (!m_options.clock) m_options.clock = LocalLogTime;
}

CServiceLog::~CServiceLog() { Close(); }

void CServiceLog::WriteV(const char* format, va_list args) {
  if (m_nClosing.load(std::memory_order_acquire) == 1) return;

  std::u16string message = ToUtf16(FormatMessage(format, args));
  LimitMessage(&message);
  LogTime t = m_options.clock();
  char stamp[80];
  snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d:%d] (%lu) ", t.hour, t.minute, t.second,
           t.millisecond, static_cast<unsigned long>(ThreadId()));
  std::u16string line = ToUtf16(stamp);
  line += message;
  line += u"\r\n";

  std::lock_guard<CServiceLogLock> guard(m_lock);
  // The log may have closed while this line was formatted.
  if (m_nClosing.load(std::memory_order_relaxed) == 1) return;
  if (!m_pFile) {
    EmitToDebugOutput(line);
    return;
  }
  // A failed write (disk full, file gone) drops the line; the caller goes on.
  WriteAll(m_pFile->fd, reinterpret_cast<const char*>(line.data()), line.size() * sizeof(char16_t));
}

void CServiceLog::Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(format, args);
  va_end(args);
}

void CServiceLog::EmitToDebugOutput(std::u16string_view line) {
  if (line.size() >= 2) line.remove_suffix(2);  // CR LF
  std::string text = ToUtf8(line);
  if (m_options.debug_output) {
    m_options.debug_output(text);
    return;
  }
  text.push_back('\n');
  fwrite(text.data(), 1, text.size(), stderr);
}

bool CServiceLog::Start(const std::string& log_name) {
  std::lock_guard<std::mutex> guard(m_startMutex);
  if (m_bClosed) return false;
  if (m_bStarted) return true;

  m_strLogName = log_name;
  m_strDirectory = m_options.module_directory.empty() ? InstanceDirectory() : m_options.module_directory;
  MakeLogFolder(m_strDirectory + "Log_" + m_strLogName + "Server");
  // The first file is opened before Start returns, so that the lines written
  // right after the start are not lost to the debug output.
  OpenNextFile();
  m_bStarted = m_writer.Start(m_options.interval, [this] { OpenNextFile(); });
  return m_bStarted;
}

std::string CServiceLog::HourFilePath(const LogTime& t) const {
  char hour[32];
  snprintf(hour, sizeof hour, "%04d%02d%02d%02d", t.year, t.month, t.day, t.hour);
  return m_strDirectory + "Log_" + m_strLogName + "Server/" + m_strLogName + "_Log_" + hour + ".txt";
}

void CServiceLog::OpenNextFile() {
  std::string path = HourFilePath(m_options.clock());

  std::unique_ptr<LogFile> next;
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    next = std::make_unique<LogFile>(fd, path);
  } else {
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      next = std::make_unique<LogFile>(fd, path);
      WriteAll(fd, kByteOrderMark, sizeof kByteOrderMark);
    }
  }
  // Whatever the umask, and also for a file an earlier version created.
  if (next) RestrictToOwner(next->fd, kFileMode);

  std::unique_ptr<LogFile> previous;
  {
    std::lock_guard<CServiceLogLock> guard(m_lock);
    previous = std::move(m_pFile);
    m_pFile = std::move(next);
  }
  if (!previous) return;
  // Reopening the same name (the clock went back an hour) keeps the file even
  // when it holds only the byte-order mark: it is the current file again.
  bool remove = previous->Length() >= 0 && previous->Length() <= 2 && previous->path != path;
  std::string previous_path = previous->path;
  previous.reset();
  if (remove) ::unlink(previous_path.c_str());
}

void CServiceLog::Close() {
  {
    std::lock_guard<std::mutex> guard(m_startMutex);
    m_bClosed = true;
  }
  m_writer.Stop();
  std::lock_guard<CServiceLogLock> guard(m_lock);
  m_nClosing.store(1, std::memory_order_release);
  if (m_pFile && m_pFile->Length() == 0) {
    std::string path = m_pFile->path;
    m_pFile.reset();
    ::unlink(path.c_str());
  }
  m_pFile.reset();
}

std::string CServiceLog::CurrentFilePath() {
  std::lock_guard<CServiceLogLock> guard(m_lock);
  return m_pFile ? m_pFile->path : std::string();
}

}  // namespace strova
