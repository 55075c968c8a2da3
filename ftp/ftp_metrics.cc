#include "ftp/ftp_metrics.h"

namespace strova {

const char* LoginRefusalName(LoginRefusal reason) {
  switch (reason) {
    case LoginRefusal::kUnknownId:
      return "unknown_id";
    case LoginRefusal::kWrongPassword:
      return "wrong_password";
    case LoginRefusal::kNoRight:
      return "no_right";
    case LoginRefusal::kLimit:
      return "limit";
    case LoginRefusal::kUnavailable:
      return "unavailable";
    case LoginRefusal::kDatabase:
    case LoginRefusal::kCount:
      break;
  }
  return "database";
}

const char* TransferDirectionName(TransferDirection direction) {
  return direction == TransferDirection::kDownload ? "download" : "upload";
}

const char* TransferPathName(TransferPath path) { return path == TransferPath::kClassic ? "classic" : "data_server"; }

const char* TransferResultName(TransferResult result) {
  if (result == TransferResult::kComplete) return "complete";
  return result == TransferResult::kCut ? "cut" : "refused";
}

FtpMetrics& GetFtpMetrics() {
  static FtpMetrics metrics;
  return metrics;
}

}  // namespace strova
