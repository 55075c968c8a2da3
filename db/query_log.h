// The service log lines of the queries whose rows could not be read, filled
// from the calling thread's last database error.
#pragma once

namespace strova {

// "[ERROR] (method) : [pDBConn == NULL (meaning)]source \r\n description"
void LogMemberReadError(const char* method);

// "(method) [pDBConn->Execute]meaning (source) \r\n description"
void LogQueryReadError(const char* method);

}  // namespace strova
