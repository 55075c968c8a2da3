// The service log line of an upload whose bytes the file would not take (a
// full disk, a file size limit): who uploaded, which file, and the system's
// reason, the same on both data paths.
#pragma once

#include <string>

namespace strova {

// Logs "[ERROR] (where) WriteFile Error : ClientID = ..., Path = ..., ..."
// with the member's user id as log lines show it, the physical path and
// strerror of error (an errno value).
void LogUploadWriteError(const char* where, const std::string& user_id, const std::string& path, int error);

}  // namespace strova
