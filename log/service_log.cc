#include "log/service_log.h"

#include <cstdarg>
#include <cstdlib>

#include "log/service_log_writer.h"
#include "platform/ini_file.h"
#include "platform/instance.h"

namespace strova {
namespace {

CServiceLog* g_pServiceLog = nullptr;

void CloseServiceLogAtExit() { g_pServiceLog->Close(); }

// The process-wide log, created on first use so that UseSpinLock comes from
// the ServerInfo.ini of the instance chosen on the command line. It is never
// destroyed: threads that still run at exit may call WriteServiceLog, which
// then returns at once because the exit handler has closed the log.
CServiceLog& ProcessServiceLog() {
  static CServiceLog* log = [] {
    CServiceLog::Options options;
    options.use_spin_lock =
        GetPrivateProfileInt("ServerInfo", "UseSpinLock", 0, InstancePath("ServerInfo.ini"));
    g_pServiceLog = new CServiceLog(std::move(options));
    std::atexit(CloseServiceLogAtExit);
    return g_pServiceLog;
  }();
  return *log;
}

}  // namespace

void WriteServiceLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ProcessServiceLog().WriteV(format, args);
  va_end(args);
}

bool StartServiceLog(const std::string& log_name) { return ProcessServiceLog().Start(log_name); }

}  // namespace strova
