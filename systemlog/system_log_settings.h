// SystemLogSettings: what the system log is configured with, from the
// LogManager key the suite's services share (log/log_config.h): the log
// configuration, and the database log's type and connection string. The
// service reads them once at start and hands them to its CSystemLog.
#pragma once

#include <cstddef>
#include <string>

#include "db/db_dialect.h"
#include "log/log_config.h"

namespace strova {

struct SystemLogSettings {
  // Loaded for the service (which creates its log directory).
  CLogConfig config;
  // SetDBType, named as for the database key (ORACLE, MSSQL, MSSQLCE,
  // SQLITE, POSTGRESQL without regard to case); no value: SQLITE, the
  // embedded engine; another name: MSSQL.
  DBType db_type = DBTYPE_SQLITE;
  // ConnectionString, when the key holds one, and the size in bytes of the
  // registry value it was read from.
  bool has_connection_string = false;
  std::string connection_string;
  size_t connection_string_bytes = 0;
};

// Reads the LogManager key for service_name; a missing key or value keeps
// the defaults above. Writes nothing to any log.
SystemLogSettings ReadSystemLogSettings(const std::string& service_name);

}  // namespace strova
