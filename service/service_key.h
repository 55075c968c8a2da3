// The command server's values in the service key, read at start with the
// defaults written back, so that the key always shows what the service uses.
#pragma once

#include <cstdint>

namespace strova {

class CRegistry;

inline constexpr char kServiceRegistryKey[] = "SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D";

struct ServiceKeySettings {
  uint32_t port = 0;            // Serverport
  uint32_t threads = 0;         // Number of Threads
  uint32_t user_count = 0;      // UserCount
  uint32_t max_user_count = 0;  // Maximum user count
  uint32_t before_login = 0;    // Maximum connections before login
  uint32_t per_member = 0;      // Maximum connections per member
};

// Reads the values from the open service key `key`:
// - Serverport: 55053 when it cannot be read, written back;
// - Number of Threads: `processors` when it cannot be read, written back;
// - UserCount: always `ini_user_count` (ServerInfo.ini is the master),
//   written when missing or different;
// - Maximum user count: 2 x UserCount when missing or below that (unsigned
//   comparison), written back; otherwise the value read;
// - Maximum connections before login: half of Maximum user count (the slot
//   count) when it cannot be read, written back;
// - Maximum connections per member: 16 when it cannot be read, written back.
// Values that cannot be written back are ignored: the computed value counts.
ServiceKeySettings ReadServiceKeySettings(CRegistry* key, uint32_t ini_user_count, uint32_t processors);

}  // namespace strova
