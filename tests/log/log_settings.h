// The setting of the logging tests: a temporary directory as the instance
// directory with its own registry file, the LogManager values written into
// it, and local time taken as UTC so that dated names and ages are exact.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace strova {

// Makes `dir` the instance directory, dir/registry.reg the registry file
// (still missing: an empty registry) and UTC the local time zone.
void UseLogSettingsIn(const std::string& dir);
// Back to the registry file the environment names.
void ResetLogSettings();

// Sets a value of SOFTWARE\Velmora\LogManager (the key is created).
void SetLogManagerString(const std::string& name, const std::string& value);
void SetLogManagerDword(const std::string& name, uint32_t value);
void SetLogManagerRaw(const std::string& name, uint32_t type, const std::string& data);

// The calendar time of a UTC date and time.
time_t UtcTime(int year, int month, int day, int hour, int minute = 0);

}  // namespace strova
