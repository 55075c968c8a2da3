// Asks the person at the terminal for a secret: the prompt and the answer go
// through /dev/tty with echo off, so the secret is never shown and never part
// of a command line, a pipe or a log.
#pragma once

#include <string>

namespace strova {

// Prints `prompt` on the controlling terminal and reads one line with echo
// off (line end removed). False when the process has no terminal or the
// input ended.
bool ReadHiddenLine(const char* prompt, std::string* out);

}  // namespace strova
