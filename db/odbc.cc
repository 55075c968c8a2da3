/*
 * Sets up the process's single ODBC environment on first use, owns handles below it and turns
 * diagnostic records into DBError values. OdbcEnvironment runs the one-time setup before it
 * returns the handle that connections are allocated under. When OdbcHandle::Allocate fails, it
 * asks OdbcDiagnostic for the parent's records, and these pass through SplitSource to separate the
 * component prefix from the message.
 */
#include "db/odbc.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

#include "db/db_environment.h"
#include "platform/instance.h"
#include "platform/text.h"

namespace strova {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must use 16-bit SQLWCHAR");

SQLHENV g_env = SQL_NULL_HANDLE;
std::once_flag g_env_once;

void SetUpEnvironment() {
  // The SQLite driver has no wide entry points: the driver manager converts
  // statement texts through the character locale, which must be UTF-8.
  setlocale(LC_CTYPE, "C.UTF-8");
  // ODBCSYSINI is redirected only when the instance has its own driver list, and before the
  // environment is allocated, so that the driver manager finds it in time.
  std::string driver_list = InstancePath("odbcinst.ini");
  struct stat st;
  if (stat(driver_list.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::string dir = InstanceDirectory();
    // The size test keeps a directory of "/" from becoming empty.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    setenv("ODBCSYSINI", dir.c_str(), 1);
  }
  SQLHENV env = SQL_NULL_HANDLE;
  if (!OdbcOk(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return;
  // ODBC requires the version to be set before a connection is allocated under the environment.
  if (!OdbcOk(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return;
  }
  // Never freed: connections in the pool may outlive every other object.
  g_env = env;
}

// Splits "[vendor][component]message" into its prefix and the message.
void SplitSource(const std::string& text, std::string* source, std::string* message) {
  // For "[A][B]text" pos moves 0, 3, 6, giving "[A][B]" and "text". A bracket that is never closed
  // ends the prefix and stays in the message.
  size_t pos = 0;
  while (pos < text.size() && text[pos] == '[') {
    size_t close = text.find(']', pos);
    if (close == std::string::npos) break;
    pos = close + 1;
  }
  *source = text.substr(0, pos);
  *message = text.substr(pos);
}

}  // namespace

bool InitDatabaseEnvironment() {
  // A failed setup is not retried: call_once has run, so later calls keep returning false.
  std::call_once(g_env_once, SetUpEnvironment);
  return g_env != SQL_NULL_HANDLE;
}

SQLHENV OdbcEnvironment() {
  InitDatabaseEnvironment();
  return g_env;
}

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
  if (this != &other) {
    Reset();
    m_nType = other.m_nType;
    m_hHandle = other.m_hHandle;
    // Emptying the source leaves one owner, so the handle is not freed twice.
    other.m_hHandle = SQL_NULL_HANDLE;
  }
  return *this;
}

bool OdbcHandle::Allocate(SQLSMALLINT type, SQLHANDLE parent, DBError* error) {
  Reset();
  SQLHANDLE h = SQL_NULL_HANDLE;
  SQLRETURN rc = SQLAllocHandle(type, parent, &h);
  if (!OdbcOk(rc)) {
    // A failed allocation yields no handle to ask, so ODBC keeps the records on the parent: the
    // connection for a statement, otherwise the environment.
    SQLSMALLINT parent_type = type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
    *error = OdbcDiagnostic(parent_type, parent);
    return false;
  }
  m_nType = type;
  m_hHandle = h;
  return true;
}

void OdbcHandle::Reset() {
  if (m_hHandle != SQL_NULL_HANDLE) SQLFreeHandle(m_nType, m_hHandle);
  m_hHandle = SQL_NULL_HANDLE;
}

DBError OdbcDiagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  DBError error;
  for (SQLSMALLINT rec = 1; handle != SQL_NULL_HANDLE && rec <= 8; ++rec) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR small[512];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, rec, state, &native, small,
                                  sizeof small / sizeof small[0], &length);
    if (!OdbcOk(rc)) break;
    std::u16string message;
    // The length excludes the terminator, so 511 units still fit and 512 do not. A message of 600
    // is read again into 601 units and then cut to 600.
    if (length >= static_cast<SQLSMALLINT>(sizeof small / sizeof small[0])) {
      message.resize(length + 1);
      SQLGetDiagRecW(type, handle, rec, state, &native, SqlWidePtr(message), length + 1,
                     &length);
      message.resize(length);
    } else {
      message.assign(reinterpret_cast<char16_t*>(small), length);
    }
    std::string source, text;
    SplitSource(ToUtf8(message), &source, &text);
    if (rec == 1 && source.empty()) {
      // No component prefix in the message: the class origin names the standard.
      SQLWCHAR origin[128];
      SQLSMALLINT origin_length = 0;
      if (OdbcOk(SQLGetDiagFieldW(type, handle, rec, SQL_DIAG_CLASS_ORIGIN, origin, sizeof origin,
                                  &origin_length))) {
        // The length is in bytes: 16 bytes are 8 units. The cap of 127 leaves out the terminator
        // of a truncated value.
        size_t units = std::min<size_t>(origin_length / sizeof(SQLWCHAR), 127);
        source = ToUtf8(std::u16string_view(reinterpret_cast<char16_t*>(origin), units));
      }
    }
    if (rec == 1) {
      error.sqlstate = ToUtf8(std::u16string_view(reinterpret_cast<char16_t*>(state), 5));
      error.native = native;
      error.source = source;
      error.description = text;
    } else {
      error.description += "\r\n" + text;
    }
  }
  // Reached for a null handle too, so callers always get a filled SQLSTATE.
  if (error.sqlstate.empty()) {
    error.sqlstate = "HY000";
    error.source = "CDBLogic";
    error.description = "The driver returned no diagnostic record.";
  }
  return error;
}

std::u16string ToSqlWide(std::string_view text) { return ToUtf16(text); }

}  // namespace strova
