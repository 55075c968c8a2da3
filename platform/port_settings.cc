/*
 * Turns stored registry values into optional ports and checks them in a separate step. Reading
 * lets a number outside the port range through, so that PortSettingsError can name the value as it
 * is stored. Unset values pass the check, and no default is filled in here.
 */
#include "platform/port_settings.h"

#include <utility>

#include "platform/registry_format.h"

namespace strova {
namespace {

std::optional<uint32_t> ReadNumber(const RegistryData& data, std::string_view key_path, const char* name) {
  const RegistryValue* value = data.FindValue(key_path, name);
  if (value == nullptr || value->data.size() > 4) return std::nullopt;
  uint32_t number = 0;
  // Goes from the last byte to the first, so the first ends up lowest: 3E D7 gives 0xD73E, 55102.
  // Empty data gives 0, which counts as set and fails the port check.
  for (size_t i = value->data.size(); i > 0; --i) {
    number = (number << 8) | static_cast<unsigned char>(value->data[i - 1]);
  }
  return number;
}

bool IsPort(uint32_t value) { return value >= 1 && value <= 65535; }

}  // namespace

PortSettings ReadPortSettings(const RegistryData& data, std::string_view key_path) {
  return {ReadNumber(data, key_path, kServerPortSetting), ReadNumber(data, key_path, kPasvMinPortSetting),
          ReadNumber(data, key_path, kPasvMaxPortSetting)};
}

std::string PortSettingsError(const PortSettings& ports) {
  const std::pair<const char*, const std::optional<uint32_t>*> values[] = {
      {kServerPortSetting, &ports.server},
      {kPasvMinPortSetting, &ports.pasv_min},
      {kPasvMaxPortSetting, &ports.pasv_max}};
  for (const auto& [name, value] : values) {
    if (value->has_value() && !IsPort(**value)) {
      return std::string(name) + " is " + std::to_string(**value) + ", which is not a port (1-65535)";
    }
  }
  // Equal bounds pass, as a range of one port.
  if (ports.pasv_min.has_value() && ports.pasv_max.has_value() && *ports.pasv_min > *ports.pasv_max) {
    return std::string(kPasvMinPortSetting) + " (" + std::to_string(*ports.pasv_min) + ") is above " +
           kPasvMaxPortSetting + " (" + std::to_string(*ports.pasv_max) + ")";
  }
  return "";
}

}  // namespace strova
