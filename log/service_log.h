// The service log: the one process-wide, printf-style diagnostic call of the
// service, and the writer that stamps each line and appends it to the hourly
// file Log_<name>Server/<name>_Log_YYYYMMDDHH.txt (UTF-16LE) in the instance
// directory.
#pragma once

#include <string>

namespace strova {

// Formats the message (UTF-8 printf format), stamps it "[hh:mm:ss:ms] (tid) "
// and writes it with CR LF to the current hourly file, or to stderr (the
// debugger output) while no file is open. Safe from any thread at any time;
// never fails the caller.
void WriteServiceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Starts the writer thread that opens the hourly file now and replaces it every
// hour. Returns true when the thread runs (also when it already ran).
bool StartServiceLog(const std::string& log_name);

}  // namespace strova
