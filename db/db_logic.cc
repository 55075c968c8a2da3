/*
 * Runs statements on a leased connection, replaces that connection when it was lost, and converts
 * fields of the returned rows. ExecuteSQL and SelectDB get the connection from ConnectionOpen and
 * pass it to fnADOExecute or fnADOSelect, which retry once on a fresh lease where StaleLease
 * allows it. Failures of these steps go through ReportFailure, whose record in LastDBError tells
 * the callers whether to add their own log lines. BeginTrans must come before CommitTrans or
 * RollbackTrans, and the connection has to stay held in between.
 */
#include "db/db_logic.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "db/answer_watch.h"
#include "db/db_connection.h"
#include "db/db_pool.h"
#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {
namespace {

thread_local uint64_t t_nStatements = 0;  // ThreadStatementCount

// Reads whole numbers first and falls back to floating point, so "2.5" gives 2, "3.5" gives 4 and
// "1e3" gives 1000. On failure `*out` is left alone.
bool TextToInt(const std::string& text, int32_t* out) {
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  if (first == std::string::npos) return false;
  std::string_view s(text.data() + first, last - first + 1);
  int64_t whole = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), whole);
  // The whole text must be used up, or "12abc" would pass as 12. "3000000000" parses here and is
  // refused by the range check, while "+5", whose sign from_chars does not take, is left to
  // strtod.
  if (ec == std::errc() && end == s.data() + s.size()) {
    if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max())
      return false;
    *out = static_cast<int32_t>(whole);
    return true;
  }
  std::string copy(s);
  // strtod needs a terminated string, which a view into the trimmed text is not.
  char* stop = nullptr;
  double d = strtod(copy.c_str(), &stop);
  if (stop != copy.c_str() + copy.size() || !std::isfinite(d)) return false;
  d = std::nearbyint(d);  // the variant conversion rounds half to even
  if (d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max())
    return false;
  *out = static_cast<int32_t>(d);
  return true;
}

// Finds the field of the current row; reports and returns null when it cannot.
const DBValue* FieldValue(const CRecordSet* rs, const char* field) {
  // The checks run from record set to name to column to row, so an unknown column in an empty set
  // is reported as 42S22 and not as 24000.
  DBError error;
  if (rs == nullptr) {
    error = MakeLayerError("HY009", "No record set.");
  } else if (field == nullptr) {
    error = MakeLayerError("42S22", "No field name given.");
  } else if (auto ordinal = rs->FindColumn(field)) {
    if (!rs->IsEOF()) return &rs->Value(*ordinal);
    error = MakeLayerError("24000",
                           "Either BOF or EOF is True, or the current record has been deleted. "
                           "Requested operation requires a current record.");
  } else {
    error = MakeLayerError(
        "42S22",
        "Item cannot be found in the collection corresponding to the requested name or ordinal.");
  }
  ReportComError(error, field);
  return nullptr;
}

}  // namespace

CDBLogic::CDBLogic() = default;

CDBLogic::~CDBLogic() = default;

void CDBLogic::SetConnectionString(const std::string& connection_string) {
  m_strConnectionString = connection_string;
}

// The returned copy matters: fnADOExecute and fnADOSelect take a plain pointer and may reset
// m_pConn while replacing a connection, so the caller's copy is what still holds the old one.
std::shared_ptr<CDBConnection> CDBLogic::ConnectionOpen() {
  if (m_pConn && !m_pConn->broken()) return m_pConn;
  m_pConn.reset();
  // After a time-out ReportFailure has already passed the silence to NoteNoAnswer, so the extra
  // lines are left out.
  if (!fnADOConnectionOpen() && !LastDBError().timed_out) {
    WriteServiceLog(kLogConnectionReopenFailed);
    WriteServiceLog("%s", LastDBErrorText().c_str());
  }
  return m_pConn;
}

bool CDBLogic::fnADOConnectionOpen() {
  DBError error;
  m_pConn = CDBPool::Instance().Acquire(m_strConnectionString, &error);
  if (!m_pConn) {
    ReportFailure(error, nullptr);
    return false;
  }
  NoteAnswer(m_strConnectionString);
  return true;
}

void CDBLogic::ReportFailure(const DBError& error, const char* label) {
  if (!error.timed_out) {
    ReportComError(error, label);
    return;
  }
  // Still recorded, because ConnectionOpen, ExecuteSQL and SelectDB read `timed_out` from
  // LastDBError to decide whether to log.
  RecordComError(error);
  NoteNoAnswer(m_strConnectionString, label != nullptr ? label : "connecting");
}

// Only the connection in this object's own slot can be replaced. Inside a transaction a retry
// would run alone on a new connection, without the statements that went before it.
bool CDBLogic::StaleLease(const CDBConnection& conn) const {
  return &conn == m_pConn.get() && conn.broken() && !conn.in_transaction();
}

// This also applies when a transaction was open; a CommitTrans straight afterwards finds no
// connection and reports 08003.
void CDBLogic::DropIfBroken() {
  if (m_pConn && m_pConn->broken()) m_pConn.reset();
}

bool CDBLogic::fnADOExecute(CDBConnection* conn, const std::string& sql,
                            const DBParams& params) {
  DBError error;
  // Counted before the run, so failed statements are included.
  ++t_nStatements;
  bool ok = conn->Execute(sql, params, &error);
  // A time-out is excluded, as a second run could wait for the full time-out again.
  if (!ok && !error.timed_out && StaleLease(*conn)) {
    m_pConn.reset();
    std::shared_ptr<CDBConnection> fresh = ConnectionOpen();
    // ConnectionOpen has already reported this failure, so the statement gets no report of its
    // own.
    if (!fresh) return false;
    ++t_nStatements;
    ok = fresh->Execute(sql, params, &error);
  }
  if (!ok) {
    // A failure of the second run ends here as well: a statement is sent at most twice.
    ReportFailure(error, sql.c_str());
    DropIfBroken();
  } else {
    NoteAnswer(m_strConnectionString);
  }
  return ok;
}

// Follows the same steps as fnADOExecute; null means failure, and a selection without rows still
// returns a set.
std::unique_ptr<CRecordSet> CDBLogic::fnADOSelect(CDBConnection* conn, const std::string& sql,
                                                  const DBParams& params) {
  DBError error;
  ++t_nStatements;
  std::unique_ptr<CRecordSet> rs = conn->Select(sql, params, &error);
  if (!rs && !error.timed_out && StaleLease(*conn)) {
    m_pConn.reset();
    std::shared_ptr<CDBConnection> fresh = ConnectionOpen();
    if (!fresh) return nullptr;
    ++t_nStatements;
    rs = fresh->Select(sql, params, &error);
  }
  if (!rs) {
    ReportFailure(error, sql.c_str());
    DropIfBroken();
  } else {
    NoteAnswer(m_strConnectionString);
  }
  return rs;
}

uint64_t CDBLogic::ThreadStatementCount() { return t_nStatements; }

bool CDBLogic::ExecuteSQL(const std::string& sql, const DBParams& params) {
  std::shared_ptr<CDBConnection> conn = ConnectionOpen();
  if (!conn) return false;
  if (!fnADOExecute(conn.get(), sql, params)) {
    if (!LastDBError().timed_out) WriteServiceLog("%s", LastDBErrorText().c_str());
    return false;
  }
  return true;
}

std::unique_ptr<CRecordSet> CDBLogic::SelectDB(const std::string& sql, const DBParams& params) {
  std::shared_ptr<CDBConnection> conn = ConnectionOpen();
  if (!conn) return nullptr;
  std::unique_ptr<CRecordSet> rs = fnADOSelect(conn.get(), sql, params);
  if (!rs && !LastDBError().timed_out) {
    WriteServiceLog(kLogSelectFailed);
    WriteServiceLog("%s", LastDBErrorText().c_str());
    WriteServiceLog(kLogSelectFailedStatement, "CDBLogic::SelectDB", sql.c_str());
  }
  return rs;
}

bool CDBLogic::BeginTrans() {
  std::shared_ptr<CDBConnection> conn = ConnectionOpen();
  if (!conn) return false;
  DBError error;
  // With BEGIN IMMEDIATE the transaction starts by a statement of its own, so no probe is sent
  // first.
  bool sql_text = dialect().transactions == TransactionStyle::kBeginImmediate;
  if (!sql_text) {
    // Turning autocommit off does not reach the server, so a pooled or long-held
    // connection that lost it would fail only at the transaction's first
    // statement, where it can no longer be replaced.
    if (!fnADOExecute(conn.get(), dialect().probe)) return false;
    conn = m_pConn;  // the probe may have replaced it
    if (!conn) return false;
  }
  if (!conn->BeginTransaction(sql_text, &error)) {
    ReportFailure(error, "BeginTrans");
    DropIfBroken();
    return false;
  }
  return true;
}

bool CDBLogic::CommitTrans() {
  DBError error;
  // No connection is leased here, since a new one would not carry the transaction that is to be
  // ended.
  if (!m_pConn) {
    error = MakeLayerError("08003", "Connection not open.");
  } else if (m_pConn->EndTransaction(true, &error)) {
    return true;
  }
  ReportFailure(error, "CommitTrans");
  DropIfBroken();
  return false;
}

bool CDBLogic::RollbackTrans() {
  DBError error;
  if (!m_pConn) {
    error = MakeLayerError("08003", "Connection not open.");
  } else if (m_pConn->EndTransaction(false, &error)) {
    return true;
  }
  ReportFailure(error, "RollbackTrans");
  DropIfBroken();
  return false;
}

bool CDBLogic::fnADOGetString(const CRecordSet* rs, const char* field, std::string* out,
                              bool* is_null, bool null_as_text) {
  // On failure the output stays empty and `*is_null` keeps the caller's value, so the return value
  // must be checked first.
  out->clear();
  const DBValue* v = FieldValue(rs, field);
  if (v == nullptr) return false;
  switch (v->kind) {
    case DBValue::Kind::kNull:
      if (null_as_text) *out = "(null)";
      if (is_null != nullptr) *is_null = true;
      return true;
    case DBValue::Kind::kText:
    case DBValue::Kind::kDate:
      *out = v->text;
      break;
    case DBValue::Kind::kInteger:
      *out = std::to_string(v->integer);
      break;
    case DBValue::Kind::kReal: {
      char buf[64];
      // Writes the shortest text that reads back as the same double, so 0.1 gives "0.1".
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v->real);
      out->assign(buf, ec == std::errc() ? end : buf);
      break;
    }
  }
  if (is_null != nullptr) *is_null = false;
  return true;
}

bool CDBLogic::fnADOGetInt(const CRecordSet* rs, const char* field, int32_t* out,
                           bool* is_null) {
  *out = 0;
  const DBValue* v = FieldValue(rs, field);
  if (v == nullptr) return false;
  // A NULL counts as success with 0; only `is_null` tells it from a stored 0.
  if (v->kind == DBValue::Kind::kNull) {
    if (is_null != nullptr) *is_null = true;
    return true;
  }
  bool ok = false;
  int32_t value = 0;
  switch (v->kind) {
    case DBValue::Kind::kInteger:
      ok = v->integer >= std::numeric_limits<int32_t>::min() &&
           v->integer <= std::numeric_limits<int32_t>::max();
      // The cast may cut the value, but `value` is used only when the range check has set `ok`.
      value = static_cast<int32_t>(v->integer);
      break;
    case DBValue::Kind::kReal:
    case DBValue::Kind::kDate: {
      // The range is tested after rounding: 2147483647.4 becomes 2147483647 and fits, while
      // 2147483647.5 rounds to the even 2147483648 and is refused.
      double d = std::nearbyint(v->real);
      ok = std::isfinite(d) && d >= std::numeric_limits<int32_t>::min() &&
           d <= std::numeric_limits<int32_t>::max();
      if (ok) value = static_cast<int32_t>(d);
      break;
    }
    case DBValue::Kind::kText:
      ok = TextToInt(v->text, &value);
      break;
    case DBValue::Kind::kNull:
      break;
  }
  // `*out` is still the 0 set at the start, and `*is_null` has not been written.
  if (!ok) {
    ReportComError(MakeLayerError("22018", "The value cannot be read as a 32-bit integer."),
                   field);
    return false;
  }
  *out = value;
  if (is_null != nullptr) *is_null = false;
  return true;
}

}  // namespace strova
