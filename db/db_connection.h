// CDBConnection: one open ODBC connection with its cache of prepared
// statements. Runs statements with bound parameters and fetches complete
// record sets. Knows whether a failure left it unusable (broken), so that the
// pool discards it instead of handing it out again. Used by one thread at a
// time (whoever leased it from the pool).
//
// Every call waits for the database at most the statement time-out
// (statement_timeout.h): connecting through the driver's login time-out;
// statements through the driver's query time-out, which the server enforces,
// and, for a driver that reaches its server over the network, on a thread of
// the connection's own (DBCallThread) that the caller stops waiting for
// shortly after the time-out, since a server that holds the connection open
// and answers nothing blocks the driver beyond any time-out of its own. A call
// given up on leaves the connection broken; Close lets go of it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/call_thread.h"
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
  // Destroys the connection and `others` now; or, when conn's call was given
  // up on, on its call thread once that call has returned, others too, since
  // closing a connection may wait for the server that does not answer.
  static void Close(std::unique_ptr<CDBConnection> conn,
                    std::vector<std::unique_ptr<CDBConnection>> others);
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
  // After a call given up on the state is unknown, and taken as in one.
  bool in_transaction() const {
    return m_bTimedOut || m_bInSqlTransaction || m_bAutoCommitOff;
  }

  // Puts the connection back into its leased state: any open transaction
  // rolled back, autocommit on. False (and broken) when that fails.
  bool ResetForReuse();

  // The order matters: after a call given up on, the flags the call thread
  // writes are not read.
  bool broken() const { return m_bTimedOut || m_bBroken; }
  // A call was given up on at the statement time-out.
  bool timed_out() const { return m_bTimedOut; }

  const std::string& connection_string() const { return m_strConnectionString; }

 private:
  // What one public operation's driver calls hand back to its caller.
  struct CallResult {
    bool ok = false;
    DBError error;
    std::unique_ptr<CRecordSet> rows;
  };

  CDBConnection() = default;
  // Runs `call` within the statement time-out: on the call thread where there
  // is one, else here. The error of a call that failed only after the
  // time-out, or was given up on, is marked timed_out.
  CallResult Call(std::function<void(CallResult*)> call);
  // Call for a statement: its latency and failure are counted (DBMetrics).
  CallResult TimedCall(std::function<void(CallResult*)> call);
  // The operations' own work, on whichever thread Call runs it.
  bool ExecuteNow(const std::string& sql, const DBParams& params, DBError* error);
  std::unique_ptr<CRecordSet> SelectNow(const std::string& sql, const DBParams& params,
                                        DBError* error);
  bool BeginTransactionNow(bool sql_text, DBError* error);
  bool EndTransactionNow(bool commit, DBError* error);
  // Prepares (or takes from the cache), binds and executes. Returns the
  // statement handle, or SQL_NULL_HANDLE with *error set.
  SQLHSTMT Run(const std::string& sql, const DBParams& params, DBError* error);
  // Records a failed call's error and marks the connection broken when the
  // error or the driver says the link is gone.
  void Fail(const DBError& error);

  OdbcHandle m_dbc;
  std::string m_strConnectionString;
  std::unordered_map<std::string, OdbcHandle> m_statements;
  // The driver calls' thread; none for SQLite, whose waits are for locks and
  // end by the driver's own Timeout.
  std::unique_ptr<DBCallThread> m_pCallThread;
  bool m_bTimedOut = false;  // written and read by the caller's side only
  bool m_bConnected = false;
  bool m_bBroken = false;
  bool m_bInSqlTransaction = false;
  bool m_bAutoCommitOff = false;
};

}  // namespace strova
