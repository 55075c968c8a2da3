// CDBConnection: one open ODBC connection with its cache of prepared
// statements. Runs statements with bound parameters and fetches complete
// record sets. Knows whether a failure left it unusable (broken), so that the
// pool discards it instead of handing it out again. Used by one thread at a
// time (whoever leased it from the pool).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

#include "db/db_error.h"
#include "db/db_param.h"
#include "db/odbc.h"
#include "db/record_set.h"

namespace strova {

class CDBConnection {
 public:
  // Connects with `connection_string` as given (SQLDriverConnectW, no prompt).
  // Null with *error set on failure. An SQLite connection string without a
  // database file is refused: the driver would create a file named after the
  // whole string.
  static std::unique_ptr<CDBConnection> Open(const std::string& connection_string,
                                             DBError* error);
  ~CDBConnection();
  CDBConnection(const CDBConnection&) = delete;
  CDBConnection& operator=(const CDBConnection&) = delete;

  // Runs a statement that returns no rows. "No row affected" is success.
  bool Execute(const std::string& sql, const DBParams& params, DBError* error);
  // Runs a selection and fetches every row; null with *error on failure.
  std::unique_ptr<CRecordSet> Select(const std::string& sql, const DBParams& params,
                                     DBError* error);

  // Transactions: with `sql_text` set (SQLite) the transaction is started with
  // "BEGIN IMMEDIATE" so that a read-then-write transaction takes its write
  // lock first; otherwise through the connection's autocommit attribute.
  bool BeginTransaction(bool sql_text, DBError* error);
  bool EndTransaction(bool commit, DBError* error);
  bool in_transaction() const { return m_bInSqlTransaction || m_bAutoCommitOff; }

  // Puts the connection back into its leased state: any open transaction
  // rolled back, autocommit on. False (and broken) when that fails.
  bool ResetForReuse();

  bool broken() const { return m_bBroken; }

  const std::string& connection_string() const { return m_strConnectionString; }

 private:
  CDBConnection() = default;
  // Prepares (or takes from the cache), binds and executes. Returns the
  // statement handle, or SQL_NULL_HANDLE with *error set.
  SQLHSTMT Run(const std::string& sql, const DBParams& params, DBError* error);
  // Records a failed call's error and marks the connection broken when the
  // error or the driver says the link is gone.
  void Fail(const DBError& error);

  OdbcHandle m_dbc;
  std::string m_strConnectionString;
  std::unordered_map<std::string, OdbcHandle> m_statements;
  bool m_bConnected = false;
  bool m_bBroken = false;
  bool m_bInSqlTransaction = false;
  bool m_bAutoCommitOff = false;
};

}  // namespace strova
