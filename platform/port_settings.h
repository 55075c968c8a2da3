// The service key's values that name a TCP port, and the check that both the
// admin tool (before it writes one) and the service (before it starts) make:
// each port is 1-65535 and the passive range does not run backwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace strova {

class RegistryData;

inline constexpr char kServerPortSetting[] = "Serverport";
inline constexpr char kPasvMinPortSetting[] = "Custom PASV min port";
inline constexpr char kPasvMaxPortSetting[] = "Custom PASV max port";
// The passive range when the key names none.
inline constexpr uint32_t kDefaultPasvMinPort = 55100;
inline constexpr uint32_t kDefaultPasvMaxPort = 55109;

// The port values as stored; a value that is missing or not a number is unset.
struct PortSettings {
  std::optional<uint32_t> server;
  std::optional<uint32_t> pasv_min;
  std::optional<uint32_t> pasv_max;
};

// The port values of the key `key_path` in `data`, read as the service reads
// numbers (at most four little-endian bytes).
PortSettings ReadPortSettings(const RegistryData& data, std::string_view key_path);

// Empty when every set value is a port and min <= max where both are set;
// otherwise says which setting has which value and why it cannot be used.
std::string PortSettingsError(const PortSettings& ports);

}  // namespace strova
