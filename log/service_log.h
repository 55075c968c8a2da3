// The service log: the one process-wide, printf-style diagnostic call of the
// service, and the writer that stamps each line and appends it to the hourly
// file Log_<name>Server/<name>_Log_YYYYMMDDHH.txt (UTF-16LE) in the instance
// directory. The log comes into being at its first use, with the lock kind
// that UseSpinLock in ServerInfo.ini of the instance selects, and is closed at
// process exit (an empty file is removed; later calls write nothing).
#pragma once

#include <string>

namespace strova {

// Formats the message (UTF-8 printf format), stamps it "[hh:mm:ss:ms] (tid) "
// and writes it with CR LF to the current hourly file, or to stderr (the
// debugger output) while no file is open. Safe from any thread at any time;
// never fails the caller.
void WriteServiceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Starts the writer thread that opens the hourly file now and replaces it every
// hour. Returns true when the thread runs (also when it already ran), false
// when it cannot be created (lines then keep going to stderr).
bool StartServiceLog(const std::string& log_name);

}  // namespace strova
