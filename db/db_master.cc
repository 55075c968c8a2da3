/*
 * Settles a database object's type and connection string from one registry key and hands both to
 * the base class. The type is settled first, because the choice of connection string looks at it.
 */
#include "db/db_master.h"

#include "log/log_texts.h"
#include "platform/registry.h"
#include "log/service_log.h"
#include "platform/instance.h"

namespace strova {

const char kDatabaseKeyPath[] = "SOFTWARE\\Velmora\\Services\\Database";

std::string DefaultConnectionString() {
  return "Driver=SQLite3;Database=" + InstancePath("BrelDB.db") +
         ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;";
}

CDBMaster::CDBMaster() {
  // One open of the key serves both values; each value that cannot be read
  // falls back with its own message.
  CRegistry reg;
  const bool open = reg.Open(kDatabaseKeyPath);
  // Set before the first read, so both failure branches below keep SQLITE and only need to log.
  SetDBType(DBTYPE_SQLITE);
  std::string name;
  if (!open) {
    WriteServiceLog(kLogDbTypeKeyOpenError, "CDBMaster::CDBMaster", kDatabaseKeyPath);
  } else if (!reg.ReadString("SetDBType", &name)) {
    WriteServiceLog(
        kLogDbTypeKeyReadError,
        "CDBMaster::CDBMaster");
  } else {
    SetDBType(DBTypeFromName(name.c_str()));
  }
  std::string connection_string;
  if (!open) {
    connection_string = DefaultConnectionString();
    WriteServiceLog(kLogDbPathKeyOpenError, kDatabaseKeyPath, connection_string.c_str());
  } else if (!reg.ReadString("ConnectionString", &connection_string)) {
    connection_string = DefaultConnectionString();
    WriteServiceLog(
        kLogDbPathKeyReadError,
        connection_string.c_str());
  } else if (db_type() == DBTYPE_MSSQLCE &&
             connection_string.find("SSCE:Max") == std::string::npos) {
    // The leading semicolon separates the addition from a stored string that ends without one:
    // "Data Source=a.sdf" becomes "Data Source=a.sdf;SSCE:Max Database Size=2048;".
    connection_string += ";SSCE:Max Database Size=2048;";
  }
  SetConnectionString(connection_string);
}

CDBMaster::~CDBMaster() = default;

}  // namespace strova
