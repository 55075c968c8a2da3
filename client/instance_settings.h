// What a client needs to know of a local instance of the service, read from
// the instance directory as the service reads it: the command port and the
// cipher key value from the registry file, and whether the service runs in
// plain test mode (QCTestInfo.ini).
#pragma once

#include <cstdint>
#include <string>

namespace strova {

struct InstanceSettings {
  uint16_t port = 55053;  // Serverport; the service's default when missing
  std::string key_value;  // CipherKeyValue; empty when missing
  bool plain = false;     // both QCTestInfo.ini test values are 1
};

// Reads the settings of the instance in `dir`. False with *error when the
// registry file cannot be read (missing, no permission, not parseable).
bool ReadInstanceSettings(const std::string& dir, InstanceSettings* out, std::string* error);

}  // namespace strova
