/*
 * Escapes and shortens client text for log lines. EscapedCharacterAt decides for one position
 * whether an escape is due and how many bytes it covers; EscapeLogText writes the escapes, and
 * LogText cuts first and escapes what is left.
 */
#include "log/log_text.h"

#include <cstdio>

namespace strova {
namespace {

void AppendEscape(const char* format, unsigned value, std::string* out) {
  char escape[8];
  snprintf(escape, sizeof escape, format, value);
  *out += escape;
}

}  // namespace

long EscapedCharacterAt(std::string_view text, size_t i, size_t* length) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
  const unsigned char third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
  *length = 1;
  if (c < 0x20 || c == 0x7F) return c;
  if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
    // U+0080-U+009F, NEL among them.
    *length = 2;
    // The lead byte C2 stands for 0x80, so the second byte equals the code point: C2 85 is U+0085.
    return next;
  }
  if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
    *length = 3;
    // For E2 80 A8 this is 0x2000 + 0xA8 - 0x80 = 0x2028.
    return 0x2000 + third - 0x80;
  }
  return -1;
}

std::string EscapeLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    size_t length = 1;
    const long c = EscapedCharacterAt(text, i, &length);
    if (c < 0) {
      out.push_back(text[i]);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      AppendEscape(c < 0x80 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(c), &out);
    }
    i += length - 1;
  }
  return out;
}

std::string LogText(std::string_view text) {
  // Count characters, not bytes: continuation bytes do not start one.
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The limit counts characters before escaping, so the result can be longer. Here i is at the
    // first byte of character 257, so no sequence is split.
    if (characters == kLogTextLimit) return EscapeLogText(text.substr(0, i)) + kLogTextCutMarker;
    ++characters;
  }
  return EscapeLogText(text);
}

std::string LogSessionId(std::string_view session_id) {
  if (session_id.empty()) return std::string();
  return LogText(session_id.substr(0, 4)) + "****";
}

}  // namespace strova
