#include "log/service_log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

namespace strova {
namespace {

constexpr size_t kMessageChars = 200000;

std::string FormatLine(const char* format, va_list args) {
  std::string message(kMessageChars, '\0');
  int n = vsnprintf(message.data(), message.size(), format, args);
  message.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), message.size() - 1));
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm local;
  localtime_r(&tv.tv_sec, &local);
  char stamp[64];
  snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d:%u] (%lu) ", local.tm_hour, local.tm_min,
           local.tm_sec, static_cast<unsigned>(tv.tv_usec / 1000),
           static_cast<unsigned long>(syscall(SYS_gettid)));
  return stamp + message + "\r\n";
}

}  // namespace

void WriteServiceLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = FormatLine(format, args);
  va_end(args);
  fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace strova
