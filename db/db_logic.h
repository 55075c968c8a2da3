// CDBLogic: the one place through which the service talks SQL. Holds a
// connection string, a database type set by its owner, and at most one
// connection, leased from the process's pool on first use and leased again
// when it was lost. Runs statements without rows, runs selections that return
// a complete, detached record set, and reads fields with fixed NULL rules.
// Every failure is reported to the service log in one uniform form and kept as
// the calling thread's LastDBErrorText (db_error.h).
//
// A statement or connection attempt that gets no answer within the statement
// time-out (statement_timeout.h) fails like any other, without a second try;
// instead of its report lines the database's silence is logged once, and
// again when it answers (answer_watch.h).
//
// Statements are ASCII texts with "?" markers; every value from outside goes as
// a bound parameter (db_param.h). One database object is used by one thread at
// a time; objects are cheap, since the pool keeps the connections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/db_dialect.h"
#include "db/db_error.h"
#include "db/db_param.h"
#include "db/record_set.h"

namespace strova {

class CDBConnection;

class CDBLogic {
 public:
  CDBLogic();
  // Returns the connection to the pool (rolled back if a transaction is open).
  ~CDBLogic();
  CDBLogic(const CDBLogic&) = delete;
  CDBLogic& operator=(const CDBLogic&) = delete;

  // Used verbatim ("%" and all); set before the first query.
  void SetConnectionString(const std::string& connection_string);
  const std::string& connection_string() const { return m_strConnectionString; }
  void SetDBType(int32_t type) { m_nDBType = type; }
  int32_t db_type() const { return m_nDBType; }
  const DBDialect& dialect() const { return DialectOf(m_nDBType); }

  // The open connection, leased now if there is none or the one held broke.
  // Null after a failed open, which is reported: the unlabelled error report,
  // "[ERROR] CDBLogic::ConnectionOpen - re fnADOConnectionOpen failed!!" and
  // LastDBErrorText. Every later call tries again.
  std::shared_ptr<CDBConnection> ConnectionOpen();
  // Gives the held connection back to the pool (a long-lived object between
  // its uses); the next query leases one again.
  void ReleaseConnection() { m_pConn.reset(); }

  // Runs a statement that returns no rows. False when it failed (labelled
  // report and LastDBErrorText logged) and also when no connection could be
  // opened (the ConnectionOpen lines logged): nothing ran then.
  bool ExecuteSQL(const std::string& sql, const DBParams& params = {});

  // Runs a selection. Null when it failed ("[Error] CDBLogic::SelectDB -
  // fnADOSelect == NULL!!", LastDBErrorText and "ERROR] (CDBLogic::SelectDB) :
  // <statement>" after the labelled report) or when no connection could be
  // opened (the ConnectionOpen lines). A result without rows is an empty set.
  std::unique_ptr<CRecordSet> SelectDB(const std::string& sql, const DBParams& params = {});

  // A transaction on the object's connection, in the dialect's style (BEGIN
  // IMMEDIATE on SQLite, the connection's autocommit attribute elsewhere).
  // Failures are reported labelled with the operation's name.
  bool BeginTrans();
  bool CommitTrans();
  bool RollbackTrans();

  // The layer's own steps, also used directly by the queries.
  //
  // Leases a connection into the object's slot; reports an unlabelled error.
  bool fnADOConnectionOpen();
  // Runs a statement on `conn` (normally the one from ConnectionOpen); reports
  // a failure labelled with the statement. When the failure shows that the
  // held connection lost its server (a pooled or long-held connection after a
  // server restart), it is replaced and the statement run once more on the new
  // one, outside transactions only; the service's statements are selections
  // and idempotent changes, so a second run cannot do harm.
  bool fnADOExecute(CDBConnection* conn, const std::string& sql, const DBParams& params = {});
  std::unique_ptr<CRecordSet> fnADOSelect(CDBConnection* conn, const std::string& sql,
                                          const DBParams& params = {});

  // How many statements this thread has sent through fnADOExecute and
  // fnADOSelect so far (a retry on a fresh connection counts again): what
  // tests and benchmarks count to see the round trips of an operation.
  static uint64_t ThreadStatementCount();

  // Field readers, by column name without regard to case, from the current row.
  // Output first set to "" / 0. A NULL gives "(null)" when null_as_text is set
  // (otherwise ""), 0 for a number, and sets *is_null when given. A date reads
  // as "%Y-%m-%d %H:%M:%S (%a)". False, with a report labelled with the field
  // name, for a missing field, no current row or a value that is no number.
  static bool fnADOGetString(const CRecordSet* rs, const char* field, std::string* out,
                             bool* is_null = nullptr, bool null_as_text = true);
  static bool fnADOGetInt(const CRecordSet* rs, const char* field, int32_t* out,
                          bool* is_null = nullptr);

 private:
  // Whether a failure on `conn` came from a lost connection that may be
  // replaced and the statement retried.
  bool StaleLease(const CDBConnection& conn) const;
  // Drops the held connection when it broke, so the next call leases anew.
  void DropIfBroken();
  // Reports a failure of a step, labelled when `label` is not null; one that
  // got no answer within the statement time-out is only kept as the thread's
  // last error, the database's silence being logged once (answer_watch.h).
  void ReportFailure(const DBError& error, const char* label);

  std::string m_strConnectionString;
  int32_t m_nDBType = DBTYPE_MSSQL;
  std::shared_ptr<CDBConnection> m_pConn;
};

}  // namespace strova
