// Thin RAII wrappers over unixODBC's wide-character API for the rest of db/:
// handle ownership, the diagnostic record of a failed call, and UTF-8 to
// SQLWCHAR conversion. Internal to the database layer.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <string_view>

#include "db/db_error.h"

namespace strova {

// One ODBC handle; freed with SQLFreeHandle when the owner goes.
class OdbcHandle {
 public:
  OdbcHandle() = default;
  OdbcHandle(SQLSMALLINT type, SQLHANDLE handle) : m_nType(type), m_hHandle(handle) {}
  ~OdbcHandle() { Reset(); }
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;
  OdbcHandle(OdbcHandle&& other) noexcept { *this = std::move(other); }
  OdbcHandle& operator=(OdbcHandle&& other) noexcept;

  // Allocates a handle of `type` below `parent`; false (with the parent's
  // diagnostics in *error) on failure.
  bool Allocate(SQLSMALLINT type, SQLHANDLE parent, DBError* error);
  void Reset();

  SQLHANDLE get() const { return m_hHandle; }
  SQLSMALLINT type() const { return m_nType; }
  explicit operator bool() const { return m_hHandle != SQL_NULL_HANDLE; }

 private:
  SQLSMALLINT m_nType = 0;
  SQLHANDLE m_hHandle = SQL_NULL_HANDLE;
};

// The process's environment handle, allocated on first use (see
// db_environment.h); SQL_NULL_HANDLE when it could not be allocated.
SQLHENV OdbcEnvironment();

// The diagnostics of the last call on `handle`: SQLSTATE and native error of
// the first record; the bracketed component prefix of its message as the
// source; the message text (further records appended on new lines).
DBError OdbcDiagnostic(SQLSMALLINT type, SQLHANDLE handle);

inline bool OdbcOk(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// UTF-8 to the driver manager's UTF-16 (lossy: invalid input becomes U+FFFD).
std::u16string ToSqlWide(std::string_view text);
inline SQLWCHAR* SqlWidePtr(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

}  // namespace strova
