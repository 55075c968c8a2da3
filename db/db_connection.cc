/*
 * Opens one ODBC connection, runs statements and transactions on it and reads results completely
 * into memory. The public operations wrap their work in a lambda that Call runs, in place or on
 * the connection's call thread, where the methods ending in Now make the driver calls. Statements
 * go through Run, which reuses or prepares a cached handle, binds, executes and drops a handle
 * that failed. Driver errors of statements reach Fail, which decides whether the connection is
 * still usable. Once a call has missed its deadline no further one is started, and the connection
 * has to be let go through Close.
 */
#include "db/db_connection.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "db/db_metrics.h"
#include "db/statement_timeout.h"
#include "platform/text.h"

namespace strova {
namespace {

constexpr size_t kMaxCachedStatements = 64;
// How long past the statement time-out the caller still waits for a call on
// the call thread, so that a server that answers cancels the statement
// itself (the driver's query time-out) and the connection stays usable.
constexpr auto kServerCancelGrace = std::chrono::seconds(1);

// Value of `key` (compared without regard to case) in a connection string;
// nullopt when absent. Values may be braced: {a;b}.
std::optional<std::string> ConnectionAttribute(const std::string& cs, std::string_view key) {
  // Goes through the pairs from left to right, and the first match wins. In
  // "Driver={a;b};Database=x" the closing brace is found before the next semicolon is looked for,
  // so the value is a;b and pos moves on to Database.
  size_t pos = 0;
  while (pos < cs.size()) {
    size_t eq = cs.find('=', pos);
    if (eq == std::string::npos) break;
    std::string name = cs.substr(pos, eq - pos);
    size_t start = name.find_first_not_of(" \t");
    size_t end = name.find_last_not_of(" \t");
    name = start == std::string::npos ? "" : name.substr(start, end - start + 1);
    size_t value_start = eq + 1;
    size_t value_end;
    std::string value;
    if (value_start < cs.size() && cs[value_start] == '{') {
      size_t close = cs.find('}', value_start);
      // Without a closing brace the value runs to the end of the string; the search for a
      // semicolon then finds none, which ends the loop.
      if (close == std::string::npos) close = cs.size();
      value = cs.substr(value_start + 1, close - value_start - 1);
      value_end = cs.find(';', close);
    } else {
      value_end = cs.find(';', value_start);
      value = cs.substr(value_start, value_end == std::string::npos ? std::string::npos
                                                                    : value_end - value_start);
    }
    if (EqualsNoCaseAscii(name, key)) return value;
    if (value_end == std::string::npos) break;
    pos = value_end + 1;
  }
  return std::nullopt;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  // Written as a sum because text.size() - part.size() would wrap around for a part longer than
  // the text.
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualsNoCaseAscii(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

// Days since 1899-12-30, the variant date form.
double VariantDate(const SQL_TIMESTAMP_STRUCT& ts) {
  // Days from civil (Howard Hinnant's algorithm), relative to 1970-01-01.
  int y = ts.year;
  unsigned m = ts.month, d = ts.day;
  // The year is counted from March, so that a leap day comes last in it: January and February
  // belong to the year before, as its months 10 and 11.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Where -3 is added, the unsigned sum wraps to the right month, since m is at least 3 there. For
  // 1970-01-01, y is 1969, era 4, yoe 369, doy 1532 / 5 = 306 and doe 135080, so days is 584388 +
  // 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days = era * 146097L + static_cast<long>(doe) - 719468L;
  double seconds = ts.hour * 3600.0 + ts.minute * 60.0 + ts.second;
  // 25569 is the day number of 1970-01-01 counted from 1899-12-30, and the time of day is the
  // fraction: 1970-01-01 06:00 gives 25569.25. Fractions of a second are not carried over.
  return static_cast<double>(days + 25569) + seconds / 86400.0;
}

std::string FormatDate(const SQL_TIMESTAMP_STRUCT& ts) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  long days = static_cast<long>(std::floor(VariantDate(ts))) - 25569;  // since 1970-01-01
  // The added 7 keeps the index in range before 1970, where the remainder can be negative: day -1
  // gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
  int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);           // 1970-01-01 was a Thursday
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u (%s)", ts.year, ts.month, ts.day,
           ts.hour, ts.minute, ts.second, kDays[weekday]);
  return buf;
}

enum class FetchAs { kText, kInteger, kReal, kDate };

// Chooses the C type a column is fetched as. Types not listed, SQL_DECIMAL and SQL_NUMERIC among
// them, are read as text, so that their digits do not pass through a double.
FetchAs FetchKind(SQLSMALLINT type) {
  switch (type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_BIT:
      return FetchAs::kInteger;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return FetchAs::kReal;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIMESTAMP:
      return FetchAs::kDate;
    default:
      return FetchAs::kText;
  }
}

// Reads column `col` of the current row. False with the statement's
// diagnostics on failure.
bool ReadValue(SQLHSTMT stmt, SQLUSMALLINT col, FetchAs kind, DBValue* value, DBError* error) {
  SQLLEN ind = 0;
  SQLRETURN rc;
  switch (kind) {
    case FetchAs::kInteger: {
      SQLBIGINT v = 0;
      rc = SQLGetData(stmt, col, SQL_C_SBIGINT, &v, sizeof v, &ind);
      if (!OdbcOk(rc)) break;
      // A NULL is a success that leaves *value as the caller constructed it; the same holds for
      // the other kinds.
      if (ind != SQL_NULL_DATA) value->kind = DBValue::Kind::kInteger, value->integer = v;
      return true;
    }
    case FetchAs::kReal: {
      double v = 0;
      rc = SQLGetData(stmt, col, SQL_C_DOUBLE, &v, sizeof v, &ind);
      if (!OdbcOk(rc)) break;
      if (ind != SQL_NULL_DATA) value->kind = DBValue::Kind::kReal, value->real = v;
      return true;
    }
    case FetchAs::kDate: {
      SQL_TIMESTAMP_STRUCT ts{};
      rc = SQLGetData(stmt, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
      if (!OdbcOk(rc)) break;
      if (ind != SQL_NULL_DATA) {
        value->kind = DBValue::Kind::kDate;
        value->text = FormatDate(ts);
        value->real = VariantDate(ts);
      }
      return true;
    }
    case FetchAs::kText: {
      // Long values arrive in pieces; join them before converting, since a
      // piece may end inside a surrogate pair.
      std::u16string whole;
      char16_t buf[2048];
      constexpr SQLLEN kUnits = sizeof buf / sizeof buf[0];
      for (;;) {
        rc = SQLGetData(stmt, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!OdbcOk(rc)) {
          *error = OdbcDiagnostic(SQL_HANDLE_STMT, stmt);
          return false;
        }
        if (ind == SQL_NULL_DATA) return true;
        // The indicator holds the bytes that were left before this piece, or SQL_NO_TOTAL. A
        // warning alone does not mean truncation, so the length is compared too; exactly 2048
        // units count as cut off, because the terminator takes one place of the buffer.
        bool more = rc == SQL_SUCCESS_WITH_INFO &&
                    (ind == SQL_NO_TOTAL || ind / 2 >= kUnits);
        if (more) {
          // A full piece carries 2047 units and a terminator, which must not get into the text. A
          // value of 5000 units thus arrives as 2047, 2047 and 906.
          whole.append(buf, kUnits - 1);
          continue;
        }
        whole.append(buf, static_cast<size_t>(ind / 2));
        break;
      }
      value->kind = DBValue::Kind::kText;
      value->text = ToUtf8(whole);
      return true;
    }
  }
  *error = OdbcDiagnostic(SQL_HANDLE_STMT, stmt);
  return false;
}

// Closes the cursor and drops the bindings of a statement that stays cached.
void CloseStatement(SQLHSTMT stmt) {
  SQLFreeStmt(stmt, SQL_CLOSE);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

// The SQLite driver waits for a lock up to twice its Timeout (milliseconds;
// 100 s when the string names none). The string handed to the driver gets a
// first Timeout, which it reads before any other, that keeps the wait within
// the statement time-out; a shorter one of its own stays.
std::string WithSqliteLockWait(const std::string& connection_string) {
  // Halved because the driver may wait twice its Timeout: for a statement time-out of 30 s the
  // bound is 15000 ms.
  const long bound_ms = static_cast<long>(StatementTimeout().count()) * 1000 / 2;
  std::optional<std::string> own = ConnectionAttribute(connection_string, "Timeout");
  if (own) {
    char* end = nullptr;
    long ms = strtol(own->c_str(), &end, 10);
    // The string's own Timeout counts only when all of it is a number from 0 to the bound. With a
    // bound of 15000, "5000" stays, while "60000" and "5s" are overridden by the one put in front.
    if (end != own->c_str() && *end == '\0' && ms >= 0 && ms <= bound_ms) return connection_string;
  }
  return "Timeout=" + std::to_string(bound_ms) + ";" + connection_string;
}

}  // namespace

std::unique_ptr<CDBConnection> CDBConnection::Open(const std::string& connection_string,
                                                   DBError* error) {
  std::optional<std::string> driver = ConnectionAttribute(connection_string, "Driver");
  const bool sqlite = driver && ContainsNoCase(*driver, "sqlite");
  if (sqlite) {
    std::optional<std::string> file = ConnectionAttribute(connection_string, "Database");
    if (!file || file->empty()) {
      *error = MakeLayerError("08001", "The SQLite connection string names no Database file.");
      return nullptr;
    }
  }
  SQLHENV env = OdbcEnvironment();
  if (env == SQL_NULL_HANDLE) {
    *error = MakeLayerError("HY001", "The ODBC environment could not be allocated.");
    return nullptr;
  }
  std::unique_ptr<CDBConnection> conn(new CDBConnection());
  // On this and later failures conn is destroyed with m_bConnected still false, so its destructor
  // does not disconnect.
  if (!conn->m_dbc.Allocate(SQL_HANDLE_DBC, env, error)) return nullptr;
  const std::chrono::seconds timeout = StatementTimeout();
  SQLSetConnectAttrW(conn->m_dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout.count())), 0);
  std::u16string wide = ToSqlWide(sqlite ? WithSqliteLockWait(connection_string) : connection_string);
  const auto start = std::chrono::steady_clock::now();
  // The completed connection string is not asked for: drivers put the password in it.
  SQLRETURN rc = SQLDriverConnectW(conn->m_dbc.get(), nullptr, SqlWidePtr(wide),
                                   static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT);
  if (!OdbcOk(rc)) {
    *error = OdbcDiagnostic(SQL_HANDLE_DBC, conn->m_dbc.get());
    // Judged by the time that passed, not by the error code, so it does not depend on how a driver
    // reports a login time-out.
    error->timed_out = std::chrono::steady_clock::now() - start >= timeout;
    return nullptr;
  }
  conn->m_bConnected = true;
  // This is the string as the caller gave it, without the Timeout added for SQLite.
  conn->m_strConnectionString = connection_string;
  // Created only now: connecting itself runs on the caller's thread, bounded by the login
  // time-out.
  if (!sqlite) conn->m_pCallThread = std::make_unique<DBCallThread>();
  return conn;
}

void CDBConnection::Close(std::unique_ptr<CDBConnection> conn,
                          std::vector<std::unique_ptr<CDBConnection>> others) {
  if (!conn || !conn->m_bTimedOut) return;  // destroyed here
  // Fetched before conn is moved into the batch, while the pointer can still be reached through
  // it.
  DBCallThread* thread = conn->m_pCallThread.get();
  others.push_back(std::move(conn));
  // A std::function must be copyable, which a vector of unique_ptr is not; the shared_ptr makes
  // the lambda so.
  auto batch = std::make_shared<std::vector<std::unique_ptr<CDBConnection>>>(std::move(others));
  // Clearing the batch destroys the connection on its own call thread. The DBCallThread destructor
  // recognises that and detaches instead of joining itself.
  thread->RunAfterCall([batch] { batch->clear(); });
}

CDBConnection::CallResult CDBConnection::Call(std::function<void(CallResult*)> call) {
  auto given_up = [] {
    CallResult late;
    late.error = MakeLayerError("HYT00", "The database did not answer within the statement "
                                         "time-out; the connection is given up.");
    late.error.timed_out = true;
    return late;
  };
  // Nothing more is queued behind a call given up on: it would run whenever
  // the server answers, outside its caller's order.
  if (m_bTimedOut) return given_up();
  const std::chrono::seconds timeout = StatementTimeout();
  const auto start = std::chrono::steady_clock::now();
  // Without a call thread nothing can interrupt the wait: the call runs to its end here, and a
  // failure is only marked afterwards by the time it took.
  if (!m_pCallThread) {
    CallResult result;
    call(&result);
    if (!result.ok) result.error.timed_out = std::chrono::steady_clock::now() - start >= timeout;
    return result;
  }
  // The call may outlive this frame: it owns its result and what it reads.
  auto result = std::make_shared<CallResult>();
  // With a time-out of 30 s the caller waits until 31 s after the start. When it gives up, the
  // lambda still holds a share of the result, so the late call writes into memory that is still
  // there.
  bool returned = m_pCallThread->Run([call = std::move(call), result] { call(result.get()); },
                                     start + timeout + kServerCancelGrace);
  if (!returned) {
    // Set by the caller, not by the call thread. From here on broken() and in_transaction() answer
    // from this flag alone and do not read the ones the late call may still write.
    m_bTimedOut = true;
    return given_up();
  }
  if (!result->ok) result->error.timed_out = std::chrono::steady_clock::now() - start >= timeout;
  // The result can be moved out without a lock, because Run returned true only after the call had
  // ended.
  return std::move(*result);
}

CDBConnection::CallResult CDBConnection::TimedCall(std::function<void(CallResult*)> call) {
  DBMetrics& metrics = GetDBMetrics();
  LatencyTimer timer(&metrics.statements);
  CallResult result = Call(std::move(call));
  // A call given up on, or refused after an earlier one, counts as an error too, since its result
  // is not ok.
  if (!result.ok) metrics.statement_errors.Add();
  return result;
}

CDBConnection::~CDBConnection() {
  // The statement handles belong to the connection and have to be freed before SQLDisconnect; left
  // to the member destructors, they would be freed after it.
  m_statements.clear();
  if (m_bConnected) {
    // Here also after a call given up on, on the call thread once it returned.
    if ((m_bInSqlTransaction || m_bAutoCommitOff) && !m_bBroken) {
      SQLEndTran(SQL_HANDLE_DBC, m_dbc.get(), SQL_ROLLBACK);
    }
    SQLDisconnect(m_dbc.get());
  }
}

void CDBConnection::Fail(const DBError& error) {
  if (error.IsConnectionLevel()) {
    m_bBroken = true;
    return;
  }
  // For errors that do not themselves point to the link, the driver is asked. It starts as false,
  // and a driver that cannot answer leaves the connection usable.
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (OdbcOk(SQLGetConnectAttrW(m_dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
      dead == SQL_CD_TRUE) {
    m_bBroken = true;
  }
}

SQLHSTMT CDBConnection::Run(const std::string& sql, const DBParams& params, DBError* error) {
  // The key is the exact SQL text: texts that differ only in spacing or in a literal value are
  // prepared and cached separately.
  auto it = m_statements.find(sql);
  if (it == m_statements.end()) {
    OdbcHandle stmt;
    if (!stmt.Allocate(SQL_HANDLE_STMT, m_dbc.get(), error)) {
      Fail(*error);
      return SQL_NULL_HANDLE;
    }
    std::u16string wide = ToSqlWide(sql);
    if (!OdbcOk(SQLPrepareW(stmt.get(), SqlWidePtr(wide), static_cast<SQLINTEGER>(wide.size())))) {
      *error = OdbcDiagnostic(SQL_HANDLE_STMT, stmt.get());
      Fail(*error);
      // The new handle is not in the cache yet, so it is freed on return and the same text is
      // prepared afresh next time.
      return SQL_NULL_HANDLE;
    }
    // A full cache is emptied as a whole. No handle in use is lost: the new one is still outside
    // the map, and each operation is done with its handle before the next one starts.
    if (m_statements.size() >= kMaxCachedStatements) m_statements.clear();
    it = m_statements.emplace(sql, std::move(stmt)).first;
  }
  SQLHSTMT stmt = it->second.get();
  // The server cancels a statement that runs longer (drivers without it ignore this).
  SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(StatementTimeout().count())), 0);

  // Buffers of the bound parameters; they must stay put until SQLExecute returns.
  std::vector<std::u16string> texts(params.size());
  // Given their full size up front, because growing a vector would move elements whose addresses
  // are already bound.
  std::vector<SQLINTEGER> numbers(params.size());
  std::vector<SQLLEN> lengths(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    SQLRETURN rc;
    // ODBC numbers parameters from 1, so params[0] is bound as number 1.
    SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
    if (const std::string* text = std::get_if<std::string>(&params[i])) {
      texts[i] = ToSqlWide(*text);
      lengths[i] = static_cast<SQLLEN>(texts[i].size() * sizeof(char16_t));
      // The column size is in characters, the length in bytes: "ab" gives 2 and 4. An empty string
      // is declared one character wide, since a size of 0 may be refused, and its length of 0
      // still sends it as empty, not as NULL.
      SQLULEN column_size = texts[i].empty() ? 1 : texts[i].size();
      rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                            column_size, 0, texts[i].data(), lengths[i], &lengths[i]);
    } else {
      numbers[i] = std::get<int32_t>(params[i]);
      lengths[i] = 0;
      rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                            &numbers[i], 0, &lengths[i]);
    }
    if (!OdbcOk(rc)) {
      *error = OdbcDiagnostic(SQL_HANDLE_STMT, stmt);
      Fail(*error);
      // Earlier parameters may already be bound to the local buffers, so the handle is not kept.
      m_statements.erase(it);
      return SQL_NULL_HANDLE;
    }
  }
  SQLRETURN rc = SQLExecute(stmt);
  // SQL_NO_DATA is what an UPDATE or DELETE that matched no row returns.
  if (!OdbcOk(rc) && rc != SQL_NO_DATA) {
    *error = OdbcDiagnostic(SQL_HANDLE_STMT, stmt);
    Fail(*error);
    // Comes after the diagnostics were read, since a further call on the handle discards them.
    SQLFreeStmt(stmt, SQL_CLOSE);
    m_statements.erase(it);  // frees the handle; it may be unusable after the failure
    return SQL_NULL_HANDLE;
  }
  // The bindings point into the vectors above, which end with this method, while the handle stays
  // in the cache.
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  return stmt;
}

bool CDBConnection::Execute(const std::string& sql, const DBParams& params, DBError* error) {
  // The statement and parameters are copied and the error goes into the result: after a time-out
  // the call may still run when the caller's arguments, *error included, are gone. Only `this` is
  // shared, and Close keeps it alive until the call has returned.
  CallResult result = TimedCall([this, sql, params](CallResult* r) {
    r->ok = ExecuteNow(sql, params, &r->error);
  });
  if (!result.ok) *error = std::move(result.error);
  return result.ok;
}

std::unique_ptr<CRecordSet> CDBConnection::Select(const std::string& sql,
                                                  const DBParams& params, DBError* error) {
  CallResult result = TimedCall([this, sql, params](CallResult* r) {
    r->rows = SelectNow(sql, params, &r->error);
    // Null alone means failure; a selection that finds nothing yields a record set without rows.
    r->ok = r->rows != nullptr;
  });
  if (!result.ok) *error = std::move(result.error);
  return std::move(result.rows);
}

bool CDBConnection::BeginTransaction(bool sql_text, DBError* error) {
  // Uses Call, not TimedCall, so starting and ending transactions is not counted in the statement
  // metrics.
  CallResult result = Call([this, sql_text](CallResult* r) {
    r->ok = BeginTransactionNow(sql_text, &r->error);
  });
  if (!result.ok) *error = std::move(result.error);
  return result.ok;
}

bool CDBConnection::EndTransaction(bool commit, DBError* error) {
  CallResult result = Call([this, commit](CallResult* r) {
    r->ok = EndTransactionNow(commit, &r->error);
  });
  if (!result.ok) *error = std::move(result.error);
  return result.ok;
}

bool CDBConnection::ExecuteNow(const std::string& sql, const DBParams& params, DBError* error) {
  SQLHSTMT stmt = Run(sql, params, error);
  if (stmt == SQL_NULL_HANDLE) return false;
  // A cursor left open would make the next execution of this cached handle fail.
  CloseStatement(stmt);
  return true;
}

std::unique_ptr<CRecordSet> CDBConnection::SelectNow(const std::string& sql,
                                                     const DBParams& params, DBError* error) {
  SQLHSTMT stmt = Run(sql, params, error);
  if (stmt == SQL_NULL_HANDLE) return nullptr;
  // Reads the diagnostics before erasing the cache entry, which frees the handle; stmt must not be
  // used after this.
  auto fail = [&]() -> std::unique_ptr<CRecordSet> {
    *error = OdbcDiagnostic(SQL_HANDLE_STMT, stmt);
    Fail(*error);
    m_statements.erase(sql);
    return nullptr;
  };
  SQLSMALLINT count = 0;
  if (!OdbcOk(SQLNumResultCols(stmt, &count))) return fail();
  std::vector<std::string> names;
  std::vector<FetchAs> kinds;
  for (SQLUSMALLINT col = 1; col <= count; ++col) {
    SQLWCHAR name[256];
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!OdbcOk(SQLDescribeColW(stmt, col, name, 256, &name_length, &type, &size, &digits,
                                &nullable))) {
      return fail();
    }
    // The driver reports the full length of a name even when it cut it off; the buffer holds 255
    // characters and the terminator.
    if (name_length > 255) name_length = 255;
    names.push_back(ToUtf8(std::u16string_view(reinterpret_cast<char16_t*>(name), name_length)));
    kinds.push_back(FetchKind(type));
  }
  std::vector<std::vector<DBValue>> rows;
  for (;;) {
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!OdbcOk(rc)) return fail();
    std::vector<DBValue> row(count);
    for (SQLUSMALLINT col = 1; col <= count; ++col) {
      // Columns are read in ascending order, the only order in which every driver supports
      // SQLGetData. On failure ReadValue has already set *error, so fail(), which would fetch it
      // again, is not used.
      if (!ReadValue(stmt, col, kinds[col - 1], &row[col - 1], error)) {
        Fail(*error);
        m_statements.erase(sql);
        return nullptr;
      }
    }
    // Rows reach the caller only as a complete set: an error in a later row discards those already
    // read.
    rows.push_back(std::move(row));
  }
  CloseStatement(stmt);
  return std::make_unique<CRecordSet>(std::move(names), std::move(rows));
}

bool CDBConnection::BeginTransactionNow(bool sql_text, DBError* error) {
  // Either flag means an open transaction, so transactions do not nest, whichever way the first
  // was started.
  if (m_bInSqlTransaction || m_bAutoCommitOff) {
    *error = MakeLayerError("25000", "A transaction is already open on this connection.");
    return false;
  }
  if (sql_text) {
    if (!ExecuteNow("BEGIN IMMEDIATE", {}, error)) return false;
    m_bInSqlTransaction = true;
    return true;
  }
  if (!OdbcOk(SQLSetConnectAttrW(m_dbc.get(), SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
    *error = OdbcDiagnostic(SQL_HANDLE_DBC, m_dbc.get());
    Fail(*error);
    return false;
  }
  // Set only once the driver has agreed, so a failed start leaves the connection outside a
  // transaction.
  m_bAutoCommitOff = true;
  return true;
}

bool CDBConnection::EndTransactionNow(bool commit, DBError* error) {
  if (m_bInSqlTransaction) {
    bool ok = ExecuteNow(commit ? "COMMIT" : "ROLLBACK", {}, error);
    // After a failed COMMIT the flag stays set, so that the caller can still roll back. After a
    // ROLLBACK it is cleared either way, and a failed one marks the connection broken.
    if (ok || !commit) m_bInSqlTransaction = false;
    if (!ok && !commit) m_bBroken = true;  // state unknown: never reuse it
    return ok;
  }
  if (!m_bAutoCommitOff) {
    *error = MakeLayerError("25000", "No transaction is open on this connection.");
    return false;
  }
  bool ok = OdbcOk(SQLEndTran(SQL_HANDLE_DBC, m_dbc.get(), commit ? SQL_COMMIT : SQL_ROLLBACK));
  if (!ok) {
    *error = OdbcDiagnostic(SQL_HANDLE_DBC, m_dbc.get());
    Fail(*error);
    if (commit) return false;  // still in the transaction: the caller rolls back
  }
  if (!OdbcOk(SQLSetConnectAttrW(m_dbc.get(), SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0))) {
    // When the rollback failed already, its error is kept rather than replaced by this later one.
    if (ok) *error = OdbcDiagnostic(SQL_HANDLE_DBC, m_dbc.get());
    m_bBroken = true;
    ok = false;
  }
  m_bAutoCommitOff = false;
  return ok;
}

bool CDBConnection::ResetForReuse() {
  // Has to come first: after a call given up on, no rollback may be tried on this connection.
  if (broken()) return false;
  if (in_transaction()) {
    DBError ignored;
    // The rollback goes through Call and so has the same time limit as a statement. With no
    // transaction open, the reset makes no driver call at all.
    if (!EndTransaction(false, &ignored)) m_bBroken = true;
  }
  return !m_bBroken;
}

}  // namespace strova
