/*
 * Loads the log configuration before opening the shared key, so that it is filled even when the
 * key cannot be opened, then takes the database log's type and connection string from that key.
 */
#include "systemlog/system_log_settings.h"

#include "platform/registry.h"

namespace strova {

SystemLogSettings ReadSystemLogSettings(const std::string& service_name) {
  SystemLogSettings settings;
  settings.config.Load(service_name);
  CRegistry key;
  if (!key.Open(kLogManagerKey)) return settings;
  std::string name;
  if (key.ReadString("SetDBType", &name)) {
    const DBType type = DBTypeFromName(name.c_str());
    settings.db_type = type == DBTYPE_UNKNOWN ? DBTYPE_MSSQL : type;
  }
  if (key.ReadString("ConnectionString", &settings.connection_string)) {
    settings.has_connection_string = true;
    settings.connection_string_bytes = key.last_size();
  }
  return settings;
}

}  // namespace strova
