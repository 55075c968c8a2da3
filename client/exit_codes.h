// The exit codes of strova2, which scripts may rely on, and how a failure is
// reported.
#pragma once

#include <string>

namespace strova {

enum ExitCode {
  kExitOk = 0,
  kExitUsage = 1,       // bad command line, missing setting or password
  kExitConnection = 2,  // no connection, lost connection, refused login
  kExitRefused = 3,     // the server refused the command (its reply is on stderr)
  kExitLocalFile = 4,   // a local file could not be read or written
};

// Prints "strova2: <message>" on stderr and returns `code`.
int ClientFail(int code, const std::string& message);

}  // namespace strova
