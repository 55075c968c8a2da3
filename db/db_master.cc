#include "db/db_master.h"

#include "log/registry.h"
#include "log/service_log.h"
#include "platform/instance.h"

namespace strova {

const char kDatabaseKeyPath[] = "SOFTWARE\\Velmora\\Services\\Database";

std::string DefaultConnectionString() {
  return "Driver=SQLite3;Database=" + InstancePath("BrelDB.db") +
         ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;";
}

CDBMaster::CDBMaster() {
  SetDBType(DBTYPE_SQLITE);
  {
    CRegistry reg;
    if (!reg.Open(kDatabaseKeyPath)) {
      WriteServiceLog("[CDBMaster Error] (%s) Register Open Error [%s]: Default DB Type = SQLITE",
                      "CDBMaster::CDBMaster", kDatabaseKeyPath);
    } else {
      std::string name;
      if (!reg.ReadString("SetDBType", &name)) {
        WriteServiceLog(
            "[CDBMaster Error] (%s) Register Read Error [SetDBType]: Default DB Type = SQLITE",
            "CDBMaster::CDBMaster");
      } else {
        SetDBType(DBTypeFromName(name.c_str()));
      }
      reg.Close();
    }
  }
  CRegistry reg;
  std::string connection_string;
  if (!reg.Open(kDatabaseKeyPath)) {
    connection_string = DefaultConnectionString();
    WriteServiceLog("[CDBMaster Error] Register Open Error [%s]: Default DB Path = %s",
                    kDatabaseKeyPath, connection_string.c_str());
  } else {
    if (!reg.ReadString("ConnectionString", &connection_string)) {
      connection_string = DefaultConnectionString();
      WriteServiceLog(
          "[CDBMaster Error] Register Read Error [ConnectionString]: Default DB Path = %s",
          connection_string.c_str());
    } else if (db_type() == DBTYPE_MSSQLCE &&
               connection_string.find("SSCE:Max") == std::string::npos) {
      connection_string += ";SSCE:Max Database Size=2048;";
    }
    reg.Close();
  }
  SetConnectionString(connection_string);
}

CDBMaster::~CDBMaster() = default;

}  // namespace strova
