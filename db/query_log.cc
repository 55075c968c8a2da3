/*
 * Logs a failed row read with the details held by LastDBError, so callers log before making
 * another database call on the same thread, which could replace that error.
 */
#include "db/query_log.h"

#include "db/db_error.h"
#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {

void LogMemberReadError(const char* method) {
  const DBError& error = LastDBError();
  WriteServiceLog(kLogQueryNoConnection, method, error.CodeMeaning().c_str(), error.source.c_str(),
                  error.description.c_str());
}

void LogQueryReadError(const char* method) {
  const DBError& error = LastDBError();
  WriteServiceLog(kLogQueryFailed, method, error.CodeMeaning().c_str(), error.source.c_str(),
                  error.description.c_str());
}

}  // namespace strova
