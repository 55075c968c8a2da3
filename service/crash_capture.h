// Crash capture: when a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) hits any thread, its handler writes a crash report into
// DumpFiles/ of the instance directory, starts the suite's crash reporter
// when one is installed there, and lets the signal's default action follow,
// so that the system's core dump is written too. The handler runs on the
// thread's alternate stack (SignalStack) and uses async-signal-safe calls
// only: the process is in an undefined state, so nothing is logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/signal_safe_clock.h"

namespace strova {

// The crash reporter's file name in the instance directory.
inline constexpr char kCrashReporterName[] = "BrelCrashReporter";
// The folder of the reports in the instance directory.
inline constexpr char kDumpFolderName[] = "DumpFiles";
// Dump file names are formatted into buffers of this many characters.
inline constexpr size_t kDumpFileNameSize = 260;

// Installs the handlers and the calling thread's alternate stack, and takes
// what the handler needs and may not look up itself: the instance directory,
// the executable's path, the local time zone. Call once, early, on the main
// thread (after the instance directory is chosen). Threads started later
// get their alternate stacks through SignalStack.
void InstallCrashCapture();

// While a guard lives, a crash on the thread that created it gets the
// guard's file name form, labelled with `label`, instead of the process-wide
// one. One guard at a time.
class CrashGuard {
 public:
  explicit CrashGuard(const char* label);
  ~CrashGuard();
  CrashGuard(const CrashGuard&) = delete;
  CrashGuard& operator=(const CrashGuard&) = delete;
};

// The dump file name for the `counter`th dump at local time `t`:
// "Strova2Server (<version>)-Y-MM-DD H_M_S (<counter>).dmp", or, with a guard
// label, "ExceptionFilter_<label>_-Y-MM-DD H_M_S (<counter>).dmp". Cut to fit
// `size` (terminator included). Async-signal-safe.
void FormatDumpFileName(char* out, size_t size, const char* version, const char* guard_label,
                        const CivilTime& t, int32_t counter);

// The project's version, as the file names carry it.
const char* ProductVersion();

}  // namespace strova
