// `strova2-admin log [--follow] [--since TIME]`: the hourly service log files
// of the instance, printed as UTF-8 lines in time order. The files are only
// read: the service goes on writing them as UTF-16LE.
#include <CLI/CLI.hpp>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/admin_command.h"
#include "admin/admin_db.h"
#include "log/service_log_writer.h"
#include "platform/instance.h"
#include "platform/scoped_fd.h"
#include "platform/text.h"

namespace strova {
namespace {

// The service starts its log under its service name.
constexpr char kLogName[] = "Brel_Strova2D";
// How often --follow looks for appended lines and a new hourly file.
constexpr long kPollMilliseconds = 500;

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

// A local time as seconds on a clock without zones, only for comparing the
// stamps of log lines with --since.
using LocalSeconds = long long;

LocalSeconds ToLocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  // A day past the end of its month runs on into the next, as the stamps of
  // a file opened late on the month's last day do.
  const std::chrono::sys_days date = std::chrono::year_month_day{
      std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
      std::chrono::day{static_cast<unsigned>(day)}};
  return date.time_since_epoch() / std::chrono::seconds(1) + hour * 3600LL + minute * 60LL + second;
}

// "YYYY-MM-DD HH:MM[:SS]", "YYYY-MM-DD", or a time back from now: "90s",
// "30m", "1h", "2d".
std::optional<LocalSeconds> ParseSince(const std::string& text) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  char tail;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) == 6 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%c", &y, &mo, &d, &h, &mi, &tail) == 5 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) == 3) {
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0) {
      return std::nullopt;
    }
    return ToLocalSeconds(y, mo, d, h, mi, s);
  }
  long long amount;
  char unit;
  if (std::sscanf(text.c_str(), "%lld%c%c", &amount, &unit, &tail) != 2 || amount < 0) return std::nullopt;
  const char* units = "smhd";
  const long long scale[] = {1, 60, 3600, 86400};
  const char* found = std::strchr(units, unit);
  if (found == nullptr) return std::nullopt;
  const LogTime now = LocalLogTime();
  return ToLocalSeconds(now.year, now.month, now.day, now.hour, now.minute, now.second) -
         amount * scale[found - units];
}

// One hourly file: its path and the local hour its name is stamped with.
struct HourFile {
  std::string path;
  LocalSeconds hour;
};

// The hourly files of the log folder, oldest first. False with *error when the
// folder cannot be read.
bool ListHourFiles(const std::string& folder, std::vector<HourFile>* files, std::string* error) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) {
    *error = folder + ": " + std::strerror(errno);
    return false;
  }
  const std::string prefix = std::string(kLogName) + "_Log_";
  files->clear();
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    int y, mo, d, h;
    char stamp[11], tail;
    if (name.size() != prefix.size() + 14 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".txt") != 0 ||
        std::sscanf(name.c_str() + prefix.size(), "%10[0-9].tx%c", stamp, &tail) != 2 ||
        std::sscanf(stamp, "%4d%2d%2d%2d", &y, &mo, &d, &h) != 4) {
      continue;
    }
    files->push_back({folder + "/" + name, ToLocalSeconds(y, mo, d, h, 0, 0)});
  }
  std::sort(files->begin(), files->end(),
            [](const HourFile& a, const HourFile& b) { return a.hour < b.hour; });
  return true;
}

// The stamp "[hh:mm:ss:ms] " at the start of a line, placed in the file's day
// (or the next one: a file stays in use for an hour after it was opened, so
// 23:xx's file holds lines of the next morning). nullopt for a line without one.
std::optional<LocalSeconds> LineStamp(const std::string& line, LocalSeconds file_hour) {
  int h, m, s, ms;
  char close;
  if (std::sscanf(line.c_str(), "[%2d:%2d:%2d:%d%c", &h, &m, &s, &ms, &close) != 5 || close != ']') {
    return std::nullopt;
  }
  const LocalSeconds day = file_hour - file_hour % 86400;
  LocalSeconds when = day + h * 3600 + m * 60 + s;
  if (when < file_hour) when += 86400;
  return when;
}

// Prints one hourly file after another as UTF-8 lines, from the first line
// stamped at or after `since`.
class LogPrinter {
 public:
  explicit LogPrinter(std::optional<LocalSeconds> since) : m_since(since) {}

  // Starts on `file`; the rest of the previous one is printed first.
  void Open(const HourFile& file) {
    FinishFile();
    m_file = file;
    m_offset = 0;
    m_fd.Reset(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!m_fd.valid()) Fail(std::strerror(errno));
  }

  // Prints the complete lines that have been written since the last call;
  // a line still being written waits for its end.
  void ReadNew() {
    if (!m_fd.valid()) return;
    char buf[65536];
    for (;;) {
      ssize_t n = ::pread(m_fd.get(), buf, sizeof buf, m_offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Fail(std::strerror(errno));
        m_fd.Reset();
        return;
      }
      if (n == 0) break;
      size_t start = 0;
      // The byte-order mark of a new file.
      if (m_offset == 0 && n >= 2 && buf[0] == '\xFF' && buf[1] == '\xFE') start = 2;
      m_offset += n;
      m_pending.append(buf + start, static_cast<size_t>(n) - start);
      PrintCompleteLines();
    }
    std::fflush(stdout);
  }

  // Prints a last line without its end: nothing more will be added to it.
  void FinishFile() {
    if (m_pending.size() >= 2) PrintLine(m_pending.size() / 2);
    m_pending.clear();
    std::fflush(stdout);
  }

  const std::optional<HourFile>& file() const { return m_file; }
  bool failed() const { return m_bFailed; }

 private:
  void Fail(const char* reason) {
    AdminWarn(m_file->path + ": " + reason);
    m_bFailed = true;
  }

  void PrintCompleteLines() {
    const size_t units = m_pending.size() / 2;
    size_t begin = 0;
    for (size_t i = 0; i < units; ++i) {
      if (m_pending[2 * i] == '\n' && m_pending[2 * i + 1] == '\0') {
        PrintLine(i - begin, begin);
        begin = i + 1;
      }
    }
    m_pending.erase(0, 2 * begin);
  }

  // The `count` UTF-16LE units from unit `first` of the pending bytes, as
  // a line of UTF-8 without its CR.
  void PrintLine(size_t count, size_t first = 0) {
    std::u16string units(count, u'\0');
    for (size_t i = 0; i < count; ++i) {
      const auto lo = static_cast<unsigned char>(m_pending[2 * (first + i)]);
      const auto hi = static_cast<unsigned char>(m_pending[2 * (first + i) + 1]);
      units[i] = static_cast<char16_t>(lo | hi << 8);
    }
    if (!units.empty() && units.back() == u'\r') units.pop_back();
    std::string line = ToUtf8(units);
    if (!m_bStarted) {
      std::optional<LocalSeconds> stamp = LineStamp(line, m_file->hour);
      if (!stamp || *stamp < m_since.value_or(*stamp)) return;
      m_bStarted = true;
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
  }

  const std::optional<LocalSeconds> m_since;
  bool m_bStarted = false;
  bool m_bFailed = false;
  std::optional<HourFile> m_file;
  ScopedFd m_fd;
  off_t m_offset = 0;
  std::string m_pending;  // bytes read but not yet printed: a line without its end
};

void InstallStopHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: the pause between polls ends at once.
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int ShowLog(bool follow, const std::string& since_text) {
  std::optional<LocalSeconds> since;
  if (!since_text.empty()) {
    since = ParseSince(since_text);
    if (!since) {
      return AdminFail("--since " + since_text + ": give YYYY-MM-DD [HH:MM[:SS]] or a time back such as 30m, 2h, 1d");
    }
  }
  const std::string folder = InstancePath(std::string("Log_") + kLogName + "Server");
  std::vector<HourFile> files;
  std::string error;
  if (!ListHourFiles(folder, &files, &error)) return AdminFail("no service log: " + error);
  if (follow) InstallStopHandlers();

  LogPrinter printer(since);
  for (const HourFile& file : files) {
    printer.Open(file);
    printer.ReadNew();
  }
  while (follow && g_stop == 0) {
    timespec pause = {0, kPollMilliseconds * 1000000};
    nanosleep(&pause, nullptr);
    if (g_stop != 0) break;
    printer.ReadNew();
    if (!ListHourFiles(folder, &files, &error)) continue;  // the folder comes back, or the user stops
    for (const HourFile& file : files) {
      if (printer.file() && file.hour <= printer.file()->hour) continue;
      printer.Open(file);
      printer.ReadNew();
    }
  }
  printer.FinishFile();
  return printer.failed() ? 1 : 0;
}

}  // namespace

void AddLogCommand(CLI::App* app, AdminAction* action) {
  auto follow = std::make_shared<bool>(false);
  auto since = std::make_shared<std::string>();
  CLI::App* log = app->add_subcommand("log", "Print the service log as UTF-8");
  log->add_flag("-f,--follow", *follow, "Keep printing what is written, until interrupted");
  log->add_option("--since", *since,
                  "Start at the first line stamped at or after TIME: YYYY-MM-DD [HH:MM[:SS]] (local), or "
                  "30m, 2h, 1d back from now");
  log->callback([follow, since, action] { *action = [follow, since] { return ShowLog(*follow, *since); }; });
}

}  // namespace strova
