/*
 * Turns a DBError into readable text by table look-up and keeps the thread's latest one.
 * RecordComError copies the error and composes its text from CodeText and CodeMeaning, both into
 * thread-local variables; ReportComError does the same and then writes those parts to the service
 * log. LastDBErrorText and LastDBError return references to these variables, so a caller that
 * needs an error beyond the thread's next failure must copy it.
 */
#include "db/db_error.h"

#include <cstring>
#include <string_view>

#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {
namespace {

// One row of either table below: `state` is a full five-character code in kStates but only the
// two-character class in kClasses.
struct StateText {
  const char* state;
  const char* text;
};

// ODBC 3 SQLSTATEs the drivers in use raise, and the class meanings for the rest.
constexpr StateText kStates[] = {
    {"01000", "General warning"},
    {"01004", "String data, right truncated"},
    {"07002", "COUNT field incorrect"},
    {"07006", "Restricted data type attribute violation"},
    {"07009", "Invalid descriptor index"},
    {"08001", "Client unable to establish connection"},
    {"08002", "Connection name in use"},
    {"08003", "Connection not open"},
    {"08004", "Server rejected the connection"},
    {"08007", "Connection failure during transaction"},
    {"08S01", "Communication link failure"},
    {"21S01", "Insert value list does not match column list"},
    {"22001", "String data, right truncated"},
    {"22003", "Numeric value out of range"},
    {"22007", "Invalid datetime format"},
    {"22012", "Division by zero"},
    {"22018", "Invalid character value for cast"},
    {"23000", "Integrity constraint violation"},
    {"23505", "Unique violation"},
    {"24000", "Invalid cursor state"},
    {"25000", "Invalid transaction state"},
    {"28000", "Invalid authorization (user or password)"},
    {"28P01", "Invalid password"},
    {"40001", "Serialization failure"},
    {"40003", "Statement completion unknown"},
    {"42000", "Syntax error or access violation"},
    {"42601", "Syntax error"},
    {"42703", "Undefined column"},
    {"42P01", "Undefined table"},
    {"42S01", "Base table or view already exists"},
    {"42S02", "Base table or view not found"},
    {"42S11", "Index already exists"},
    {"42S12", "Index not found"},
    {"42S21", "Column already exists"},
    {"42S22", "Column not found"},
    {"57P01", "Administrator shutdown"},
    {"57P02", "Crash shutdown"},
    {"57P03", "Cannot connect now"},
    {"HY000", "General error"},
    {"HY001", "Memory allocation error"},
    {"HY008", "Operation canceled"},
    {"HY009", "Invalid use of null pointer"},
    {"HY010", "Function sequence error"},
    {"HY090", "Invalid string or buffer length"},
    {"HYC00", "Optional feature not implemented"},
    {"HYT00", "Timeout expired"},
    {"HYT01", "Connection timeout expired"},
    {"IM001", "Driver does not support this function"},
    {"IM002", "Data source name not found and no default driver specified"},
    {"IM003", "Specified driver could not be loaded"},
    {"IM004", "Driver's SQLAllocHandle on SQL_HANDLE_ENV failed"},
    {"IM005", "Driver's SQLAllocHandle on SQL_HANDLE_DBC failed"},
    {"IM006", "Driver's SQLSetConnectAttr failed"},
    {"IM007", "No data source or driver specified; dialog prohibited"},
    {"IM008", "Dialog failed"},
    {"IM010", "Data source name too long"},
    {"IM011", "Driver name too long"},
    {"IM012", "DRIVER keyword syntax error"},
};

// Searched only when kStates has no exact match: "23503" is not listed there, so class "23" gives
// "Integrity constraint violation". A class without a row, as for "24001", ends in "Unknown error
// 24001".
constexpr StateText kClasses[] = {
    {"01", "Warning"},
    {"07", "Dynamic SQL error"},
    {"08", "Connection exception"},
    {"22", "Data exception"},
    {"23", "Integrity constraint violation"},
    {"25", "Invalid transaction state"},
    {"28", "Invalid authorization (user or password)"},
    {"40", "Transaction rollback"},
    {"42", "Syntax error or access violation"},
    {"53", "Insufficient resources"},
    {"57", "Operator intervention"},
    {"HY", "General error"},
    {"IM", "Driver manager error"},
};

// Both are written together in RecordComError, so text and error describe the same failure.
thread_local std::string t_last_text;
thread_local DBError t_last_error;

// The result may point into `s`, so the string must outlive its use and stay unchanged meanwhile.
const char* OrNull(const std::string& s) { return s.empty() ? "(null)" : s.c_str(); }

}  // namespace

// State "08S01" with native number 0 gives "08S01:0"; an empty state is printed as HY000.
std::string DBError::CodeText() const {
  return (sqlstate.empty() ? std::string("HY000") : sqlstate) + ":" + std::to_string(native);
}

std::string DBError::CodeMeaning() const {
  for (const StateText& s : kStates) {
    if (sqlstate == s.state) return s.text;
  }
  for (const StateText& c : kClasses) {
    if (sqlstate.compare(0, 2, c.state) == 0) return c.text;
  }
  return "Unknown error " + sqlstate;
}

bool DBError::IsConnectionLevel() const {
  // The prefix "57P" takes in the server shutdown and start-up codes 57P01 to 57P03 but leaves out
  // others of class 57, such as 57014. HYT00 does not count either; of the time-outs only HYT01,
  // the connection's, does.
  std::string_view s = sqlstate;
  return s.starts_with("08") || s == "HYT01" || s.starts_with("57P");
}

// The native number stays 0 and `timed_out` false, so CDBLogic::ReportFailure logs such an error
// in full. `sqlstate` must not be null.
DBError MakeLayerError(const char* sqlstate, std::string description) {
  DBError e;
  e.sqlstate = sqlstate;
  e.source = "CDBLogic";
  e.description = std::move(description);
  return e;
}

void RecordComError(const DBError& error) {
  t_last_error = error;
  // A commit without a connection, for example, gives "(08003:0) Connection not open", then
  // "Source - CDBLogic" and "Desc - Connection not open." on lines of their own.
  t_last_text = "(" + error.CodeText() + ") " + error.CodeMeaning() + "\r\nSource - " +
                OrNull(error.source) + "\r\nDesc - " + OrNull(error.description);
}

void ReportComError(const DBError& error, const char* label) {
  // Held in locals because the log call below takes pointers into both strings.
  std::string code = error.CodeText();
  std::string meaning = error.CodeMeaning();
  RecordComError(error);
  if (label != nullptr) {
    WriteServiceLog(
        kLogDbErrorOf,
        label, code.c_str(), meaning.c_str(), OrNull(error.source), OrNull(error.description));
  } else {
    WriteServiceLog(
        kLogDbError,
        code.c_str(), meaning.c_str(), OrNull(error.source), OrNull(error.description));
  }
}

const std::string& LastDBErrorText() { return t_last_text; }

const DBError& LastDBError() { return t_last_error; }

}  // namespace strova
