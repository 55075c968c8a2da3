// DBError: one failure of the data-access layer (an ODBC diagnostic record or a
// failure of the layer's own), and ReportComError, which turns it into the
// uniform report of the service log and into the calling thread's
// last-database-error text.
#pragma once

#include <cstdint>
#include <string>

namespace strova {

struct DBError {
  std::string sqlstate;     // five-character SQLSTATE, "HY000" when unknown
  int32_t native = 0;       // the driver's or server's own error number
  std::string source;       // the reporting component, e.g. "[unixODBC][Driver Manager]"
  std::string description;  // the message text
  // The call got no answer within the statement time-out (statement_timeout.h):
  // given up on, or failed only after the time-out had passed.
  bool timed_out = false;

  // "SQLSTATE:native", the code printed in reports.
  std::string CodeText() const;
  // The meaning of the SQLSTATE (its class meaning when the code itself is not known).
  std::string CodeMeaning() const;
  // True for errors that mean the connection is unusable (class 08 and the like).
  bool IsConnectionLevel() const;
};

// Builds an error raised by the layer itself (not by a driver).
DBError MakeLayerError(const char* sqlstate, std::string description);

// Formats the calling thread's LastDBErrorText from the error and writes the
// report to the service log; with a label when `label` is not null. Every text
// comes from the error or the caller, never from a format string.
void ReportComError(const DBError& error, const char* label = nullptr);

// Keeps the error as the calling thread's last one, as ReportComError does,
// without the report: for a failure logged in another form.
void RecordComError(const DBError& error);

// The text of the last error reported on the calling thread: "(code) meaning\r\n
// Source - source\r\nDesc - description". Each thread has its own, so that two
// threads' failures never overwrite each other before they are logged. Empty
// until the first report; never cleared.
const std::string& LastDBErrorText();

// The last error reported on the calling thread, for callers that log its parts.
const DBError& LastDBError();

}  // namespace strova
