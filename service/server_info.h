// The process-wide ini switches of the run sequence: ServerInfo.ini and
// QCTestInfo.ini in the instance directory, read with the private-profile
// integer rules (0 when the file, section or key is missing).
#pragma once

#include <cstdint>

namespace strova {

struct ServerSettings;

// Reads Strova2DataServerType and UseStrova of [ServerInfo] into the server
// settings. At start and on every hourly re-read.
void ReadServerInfoSwitches(ServerSettings* settings);

// UserCount of [ServerInfo]; 0 (or a missing key) gives 70.
uint32_t ReadServerInfoUserCount();

// Reads QCTestStrova2Flag and QCTestStrova2ClientType of [Strova2Info] of
// QCTestInfo.ini into the plain-mode pair of settings. Once, at the end of
// the start.
void ReadQCTestInfo(ServerSettings* settings);

}  // namespace strova
