// ServerOptions: what the command server is started with, read once from
// the service key by the service and handed to the server's constructor.
// The switches that change while the service runs are in ServerSettings.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>

#include "net/listen_address.h"
#include "net/trusted_proxies.h"
#include "platform/port_settings.h"

namespace strova {

// Service key values (DWORD) of the limits before login: seconds a
// connection has to log in, and connections before login per address.
inline constexpr char kLoginTimeoutSetting[] = "Login timeout";
inline constexpr char kBeforeLoginPerAddressSetting[] =
    "Maximum connections before login per address";
inline constexpr uint32_t kDefaultLoginTimeoutSeconds = 30;
inline constexpr uint32_t kDefaultBeforeLoginPerAddress = 16;
// Service key value (string) naming the IPv4 address PASV announces, for a
// server behind NAT; without it the host's own address is announced.
inline constexpr char kCustomPasvAddressSetting[] = "Custom PASV address";

struct ServerOptions {
  // "Custom PASV min port" and "Custom PASV max port": the passive range of
  // PASV and the data servers.
  int32_t pasv_min_port = kDefaultPasvMinPort;
  int32_t pasv_max_port = kDefaultPasvMaxPort;
  // "Custom PASV address" as stored; the server checks it when it starts.
  std::string custom_pasv_address;
  // "Login timeout" and "Maximum connections before login per address".
  std::chrono::seconds login_timeout{kDefaultLoginTimeoutSeconds};
  int32_t before_login_per_address = kDefaultBeforeLoginPerAddress;
  // "Maximum connections before login" over every address, and "Maximum
  // connections per member".
  int32_t before_login = INT32_MAX;
  int32_t per_member = INT32_MAX;
  // "Number of command workers" and "Maximum new directory levels".
  int32_t command_workers = 1;
  uint32_t max_new_directory_levels = 64;
  // "Listen address" and "Trusted proxy addresses", parsed.
  ListenAddress listen_address;
  TrustedProxies trusted_proxies;
};

}  // namespace strova
