// CDBMaster: the service's database object. Construction reads the database
// settings afresh from the registry (SOFTWARE\Velmora\Services\Database:
// SetDBType, ConnectionString), so a change reaches every object made after it.
// The queries of the service are its members, each group in its own file.
#pragma once

#include <string>

#include "db/db_logic.h"

namespace strova {

class CDBMaster : public CDBLogic {
 public:
  // Decides the type (SetDBType: MSSQL, ORACLE, MSSQLCE, SQLITE, POSTGRESQL
  // without regard to case; any other name 0; no key or no value: SQLITE) and
  // the connection string (ConnectionString as stored; for MSSQLCE with
  // ";SSCE:Max Database Size=2048;" appended when it lacks "SSCE:Max"; none
  // stored: the embedded database, DefaultConnectionString()). Each fallback
  // writes its message to the service log. The connection opens on first use.
  CDBMaster();
  virtual ~CDBMaster();
};

// The registry key of the database settings.
extern const char kDatabaseKeyPath[];  // "SOFTWARE\Velmora\Services\Database"

// "Driver=SQLite3;Database=<instance>/BrelDB.db;Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;"
std::string DefaultConnectionString();

}  // namespace strova
