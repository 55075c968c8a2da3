// The command server's values in the service key, read at start with the
// defaults written back, so that the key always shows what the service uses.
#pragma once

#include <cstdint>
#include <string>

#include "ftp/server_options.h"

namespace strova {

class CRegistry;

// How long a stop lets the transfers that run finish (seconds, DWORD).
inline constexpr char kStopGraceSetting[] = "Stop grace seconds";
// A minute: a rolling restart of a farm lets the transfers of the instance
// it stops finish, as long as most of them take, while the balancer sends
// new logins elsewhere.
inline constexpr uint32_t kDefaultStopGraceSeconds = 60;
// The threads that run the members' commands (DWORD).
inline constexpr char kCommandWorkersSetting[] = "Number of command workers";
// The fewest command workers the default gives: a command that waits for the
// database holds its worker, so the workers outnumber the members that log in
// at once, and a member's SYST still finds one free.
inline constexpr uint32_t kMinDefaultCommandWorkers = 64;

// Where the metrics endpoint (/metrics, /health) listens: "address:port",
// "[IPv6 address]:port"; empty turns it off.
inline constexpr char kMetricsAddressSetting[] = "Metrics address";
inline constexpr char kDefaultMetricsAddress[] = "127.0.0.1:55200";

struct ServiceKeySettings {
  uint32_t port = 0;                       // Serverport
  uint32_t threads = 0;                    // Number of Threads
  uint32_t user_count = 0;                 // UserCount
  uint32_t max_user_count = 0;             // Maximum user count
  uint32_t data_peer_check = 1;            // Data connection peer check
  uint32_t pending_upload_hours = 24;      // Pending upload hours
  uint32_t max_new_directory_levels = 64;  // Maximum new directory levels
  uint32_t stop_grace_seconds = kDefaultStopGraceSeconds;  // Stop grace seconds
  uint32_t command_workers = 1;            // Number of command workers
  uint32_t statement_timeout = 10;         // Database statement timeout, seconds
  uint32_t data_idle_seconds = 60;          // Data connection idle seconds
  uint32_t data_id_timeout = 10;            // Data connection id timeout
  uint32_t data_without_id_per_address = 16;  // Maximum data connections without id per address
  uint32_t before_login = 0;                // Maximum connections before login
  uint32_t per_member = 16;                 // Maximum connections per member
  std::string listen_address = "0.0.0.0";   // Listen address
  std::string trusted_proxies;              // Trusted proxy addresses
  uint32_t audit_log = 1;                   // Audit log
  std::string metrics_address = kDefaultMetricsAddress;  // Metrics address
  uint32_t pasv_min_port = kDefaultPasvMinPort;            // Custom PASV min port
  uint32_t pasv_max_port = kDefaultPasvMaxPort;            // Custom PASV max port
  uint32_t login_timeout = kDefaultLoginTimeoutSeconds;    // Login timeout
  // Maximum connections before login per address
  uint32_t before_login_per_address = kDefaultBeforeLoginPerAddress;
  std::string custom_pasv_address;                         // Custom PASV address
};

// Reads the values from the open service key `key`:
// - Serverport: 55053 when it cannot be read, written back;
// - Number of Threads: `processors` when it cannot be read, written back;
// - UserCount: always `ini_user_count` (ServerInfo.ini is the master),
//   written when missing or different;
// - Maximum user count: 2 x UserCount when missing or below that (unsigned
//   comparison), written back; otherwise the value read;
// - Data connection peer check: 1 when it cannot be read, written back; 0
//   lets a data connection come from another address than its command
//   connection;
// - Pending upload hours: how long an upload cut short stays continuable
//   before the hourly job removes it; 24 when it cannot be read, written back;
// - Maximum new directory levels: 64 when it cannot be read or is 0 (no MKD
//   could make anything), written back;
// - Stop grace seconds: 60 when it cannot be read, written back;
// - Number of command workers: 2 x `processors`, at least 64, when it cannot
//   be read or is 0, written back;
// - Database statement timeout: 10 (seconds) when it cannot be read or is 0,
//   written back;
// - Data connection idle seconds (60), Data connection id timeout (10
//   seconds) and Maximum data connections without id per address (16): the
//   defaults when they cannot be read, written back; the two times are at
//   least 1;
// - Maximum connections before login: half of Maximum user count (the slot
//   count) when it cannot be read or is 0, written back;
// - Maximum connections per member: 16 when it cannot be read or is 0,
//   written back.
// - Audit log: 1 (each file operation and login is a line of the audit
//   file in the log folder) when it cannot be read, written back; 0 turns
//   the file off.
// - Listen address: the address the command port and the data ports listen
//   on ("0.0.0.0" every IPv4 address, "::" every address); "0.0.0.0" when it
//   cannot be read or is empty, written back. The text as read otherwise:
//   the service checks it.
// - Metrics address: "127.0.0.1:55200" when it cannot be read, written
//   back; an empty value stays empty (no metrics endpoint). The service
//   checks the text.
// - Custom PASV min port (55100), Custom PASV max port (55109), Login
//   timeout (30 seconds), Maximum connections before login per address (16)
//   and Custom PASV address (none): the defaults when they cannot be read,
//   not written back. The command server checks the address.
// Values that cannot be written back are ignored: the computed value counts.
ServiceKeySettings ReadServiceKeySettings(CRegistry* key, uint32_t ini_user_count, uint32_t processors);

// Empty when the port values of the service key (Serverport, Custom PASV
// min and max port) can be listened on; otherwise names the setting and its
// value. A registry file that cannot be read is left to the start to report.
std::string ServiceKeyPortError();

}  // namespace strova
