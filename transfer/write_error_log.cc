/*
 * Writes one service log line for a failed upload write, with the errno value turned into text by
 * std::strerror.
 */
#include "transfer/write_error_log.h"

#include <cstring>

#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {

void LogUploadWriteError(const char* where, const std::string& user_id, const std::string& path, int error) {
  WriteServiceLog(kLogUploadWriteError, where, user_id.c_str(), LogText(path).c_str(), std::strerror(error));
}

}  // namespace strova
