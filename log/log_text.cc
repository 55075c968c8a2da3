#include "log/log_text.h"

namespace strova {

std::string LogText(std::string_view text) {
  // Count characters, not bytes: continuation bytes do not start one.
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == kLogTextLimit) return std::string(text.substr(0, i)) + kLogTextCutMarker;
    ++characters;
  }
  return std::string(text);
}

std::string LogSessionId(std::string_view session_id) {
  if (session_id.empty()) return std::string();
  return LogText(session_id.substr(0, 4)) + "****";
}

}  // namespace strova
