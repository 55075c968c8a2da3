/*
 * Points the process-wide instance directory, registry file and time zone at a test's own, and
 * writes LogManager values into that registry. The string and number setters only encode their
 * value and hand it to SetLogManagerRaw. UseLogSettingsIn has to come first, or the values go to
 * whichever registry file is then in force.
 */
#include "tests/log/log_settings.h"

#include <stdlib.h>

#include "platform/instance.h"
#include "platform/registry_file.h"

namespace strova {

void UseLogSettingsIn(const std::string& dir) {
  InitInstanceDirectory(dir);
  InitRegistryFile(dir + "/registry.reg");
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the changed TZ.
  tzset();
}

void ResetLogSettings() { InitRegistryFile(""); }

void SetLogManagerRaw(const std::string& name, uint32_t type, const std::string& data) {
  ProcessRegistryFile().Update([&](RegistryData* registry) {
    registry->SetValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\LogManager", name, type, data);
    return kRegistrySuccess;
  });
}

void SetLogManagerString(const std::string& name, const std::string& value) {
  SetLogManagerRaw(name, kRegSz, RegistryStringData(value));
}

void SetLogManagerDword(const std::string& name, uint32_t value) {
  SetLogManagerRaw(name, kRegDword, RegistryDwordData(value));
}

time_t UtcTime(int year, int month, int day, int hour, int minute) {
  // tm counts years from 1900 and months from 0: 2024-03-15 is stored as 124, 2, 15.
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return timegm(&t);
}

}  // namespace strova
