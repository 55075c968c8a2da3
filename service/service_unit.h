// The systemd unit of the service: the one template that both the package
// and registration (-Service) fill in, and the values registration fills in
// for the running instance. The unit runs the service as the instance's
// account in a sandbox that lets it write the instance directory and the
// shared home directory only.
#pragma once

#include <cstdint>
#include <string>

namespace strova {

// What a unit is made for.
struct UnitSettings {
  std::string executable;      // full path
  std::string instance_dir;    // without a trailing '/'
  std::string registry_file;   // empty: registry.reg in the instance directory
  std::string user;            // the account the service runs as
  std::string home_directory;  // the shared tree
  uint32_t port = 0;                // Serverport
  uint32_t max_user_count = 0;      // Maximum user count
  uint32_t stop_grace_seconds = 0;  // Stop grace seconds
};

// The unit text: the template with every field filled in. The folders it
// may write are the instance directory and, when they lie outside it, the
// registry file's folder and the home directory; ProtectHome is read-only
// instead of yes when one of them or the executable lies below /home, /root
// or /run/user, and PrivateTmp is no instead of yes when one of them or the
// executable lies below /tmp or /var/tmp; a
// port below 1024 keeps the one capability that binding it needs; the open
// file limit leaves room for every client; systemd waits for a stop longer
// than its grace time.
std::string ServiceUnitText(const UnitSettings& settings);

// The settings of this process's instance: this executable, the instance
// directory and registry file in use, the account that owns the instance
// directory, and the home directory, port, Maximum user count and Stop grace
// seconds of the service key (their defaults when missing).
UnitSettings CurrentUnitSettings();

// The open file limit for `max_user_count` clients: every client's command
// connection, data connections, listening socket, splice pipe and transfer
// file, the process's own descriptors, and never below 65536.
uint64_t OpenFileLimit(uint32_t max_user_count);

// How long systemd lets a stop take (TimeoutStopSec) with a grace time of
// `grace_seconds`: the grace, then the close of the data servers and the
// clients, which takes seconds.
uint64_t StopTimeoutSeconds(uint32_t grace_seconds);

}  // namespace strova
