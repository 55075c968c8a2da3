/*
 * Turns an audit record into a line of JSON or into journal fields, keeping no state between
 * calls. For the JSON line each text goes through AppendField into JsonText, which asks the same
 * EscapedCharacterAt as the service log's escaping, so both forms escape the same control
 * characters. Both leave out an empty new name, a negative byte count and a code of 0.
 */
#include "log/audit_line.h"

#include <syslog.h>
#include <time.h>

#include <cstdio>

#include "log/log_text.h"
#include "platform/text.h"

namespace strova {
namespace {

void AppendUnicodeEscape(unsigned value, std::string* out) {
  char escape[8];
  snprintf(escape, sizeof escape, "\\u%04X", value);
  *out += escape;
}

// Begins with a comma, so a member must already stand before it. The name is written as it is and
// must need no escaping.
void AppendField(const char* name, std::string_view text, std::string* out) {
  *out += ",\"";
  *out += name;
  *out += "\":\"";
  *out += JsonText(text);
  *out += '"';
}

}  // namespace

const char* AuditResultOf(int32_t code) {
  if (code >= 100 && code < 400) return "ok";
  if (code >= 400 && code < 500) return "failed";
  return "refused";
}

std::string AuditTime(int64_t unix_milliseconds) {
  const time_t seconds = static_cast<time_t>(unix_milliseconds / 1000);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[96];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
           utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
           static_cast<int>(unix_milliseconds % 1000));
  return text;
}

std::string JsonText(std::string_view text) {
  // Client text arrives as UTF-8 already; anything else is shown, not kept.
  std::string valid;
  if (!IsValidUtf8(text)) {
    valid = ToUtf8(ToUtf16(text));
    // The string is declared outside this block because text views its bytes until the loop ends.
    text = valid;
  }
  std::string out;
  out.reserve(text.size() + 2);
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Continuation bytes (10xxxxxx) are not counted. The count before the increment is compared,
    // so exactly 1024 characters pass uncut and the 1025th gives way to the marker.
    if ((c & 0xC0) != 0x80 && characters++ == kAuditTextLimit) {
      out += kLogTextCutMarker;
      break;
    }
    size_t length = 1;
    const long escaped = EscapedCharacterAt(text, i, &length);
    // Tested first because escaped is -1 for both, and a raw quote would end the JSON string
    // early.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (escaped < 0) {
      out.push_back(static_cast<char>(c));
    } else if (escaped == '\r') {
      out += "\\r";
    } else if (escaped == '\n') {
      out += "\\n";
    } else if (escaped == '\t') {
      out += "\\t";
    } else {
      AppendUnicodeEscape(static_cast<unsigned>(escaped), &out);
    }
    // U+2028 is E2 80 A8 with length 3: two bytes are added here and the loop's ++i adds the
    // third.
    i += length - 1;
  }
  return out;
}

std::string FormatAuditLine(const AuditRecord& record, int64_t unix_milliseconds) {
  std::string line = "{\"time\":\"" + AuditTime(unix_milliseconds) + "\"";
  AppendField("member", record.member, &line);
  AppendField("peer", record.peer, &line);
  AppendField("command", record.command, &line);
  AppendField("path", record.path, &line);
  if (!record.to.empty()) AppendField("to", record.to, &line);
  // A count of 0 is written, which keeps an empty file's transfer apart from a command without
  // data.
  if (record.bytes >= 0) line += ",\"bytes\":" + std::to_string(record.bytes);
  AppendField("result", record.result, &line);
  if (record.code != 0) line += ",\"code\":" + std::to_string(record.code);
  line += "}\n";
  return line;
}

std::vector<std::string> AuditJournalFields(const AuditRecord& record, const std::string& identifier) {
  const std::string member = LogText(record.member);
  const std::string path = LogText(record.path);
  const std::string to = LogText(record.to);
  // "ann at 10.0.0.7: RNTO /a.txt -> /b.txt: ok 250"
  std::string message = (member.empty() ? std::string("-") : member) + " at " + record.peer + ": " +
                        record.command;
  if (!path.empty()) message += " " + path;
  if (!to.empty()) message += " -> " + to;
  if (record.bytes >= 0) message += ", " + std::to_string(record.bytes) + " bytes";
  message += ": " + record.result;
  if (record.code != 0) message += " " + std::to_string(record.code);

  std::vector<std::string> fields = {
      "MESSAGE=" + message,
      "PRIORITY=" + std::to_string(LOG_INFO),
      "SYSLOG_IDENTIFIER=" + identifier,
      "STROVA2_MEMBER=" + member,
      "STROVA2_PEER=" + record.peer,
      "STROVA2_COMMAND=" + record.command,
      "STROVA2_PATH=" + path,
  };
  if (!record.to.empty()) fields.push_back("STROVA2_TO=" + to);
  if (record.bytes >= 0) fields.push_back("STROVA2_BYTES=" + std::to_string(record.bytes));
  fields.push_back("STROVA2_RESULT=" + record.result);
  if (record.code != 0) fields.push_back("STROVA2_CODE=" + std::to_string(record.code));
  return fields;
}

}  // namespace strova
