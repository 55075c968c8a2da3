// The audit trail's record of one file operation or login, and its two
// written forms: a JSON line for the audit file and the fields of a journal
// entry. Client text (member ids, paths) is escaped in both as in the service
// log: no client can end a line, fake one, or hide text behind a control
// character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace strova {

// Characters of client text kept in an audit field; a longer text is cut
// there and marked as the service log marks it.
constexpr size_t kAuditTextLimit = 1024;

// One audited operation. `to` is set for a rename only (its new name);
// `bytes` is negative for a command that moved no file data. `result` is
// "ok", "refused", "failed" or "cut"; `code` the reply code that told the
// client (0: none was sent).
struct AuditRecord {
  std::string member;
  std::string peer;
  std::string command;
  std::string path;
  std::string to;
  int64_t bytes = -1;
  std::string result;
  int32_t code = 0;
};

// The result word of a reply code: 1xx to 3xx "ok", 4xx "failed", any
// other "refused".
const char* AuditResultOf(int32_t code);

// A time as the audit line writes it: ISO 8601 in UTC with milliseconds,
// "2027-01-03T02:22:26.123Z".
std::string AuditTime(int64_t unix_milliseconds);

// text as a JSON string's contents: '"' and '\' escaped; CR, LF and TAB as
// "\r", "\n" and "\t"; the other C0 controls, DEL, the C1 controls and the
// Unicode line and paragraph separators (what EscapeLogText escapes) as
// "\uHHHH"; invalid UTF-8 replaced by U+FFFD; cut at kAuditTextLimit
// characters.
std::string JsonText(std::string_view text);

// The audit file's line of `record` at `unix_milliseconds`, ending in "\n":
// {"time":...,"member":...,"peer":...,"command":...,"path":...,["to":...,]
// ["bytes":N,]"result":...[,"code":N]}.
std::string FormatAuditLine(const AuditRecord& record, int64_t unix_milliseconds);

// The fields of the journal entry of `record`, each "NAME=value": MESSAGE (a
// readable line), PRIORITY (info), SYSLOG_IDENTIFIER, and STROVA2_MEMBER,
// STROVA2_PEER, STROVA2_COMMAND, STROVA2_PATH, STROVA2_TO (renames),
// STROVA2_BYTES (transfers), STROVA2_RESULT and STROVA2_CODE (when a reply
// was sent). Client text is escaped with LogText.
std::vector<std::string> AuditJournalFields(const AuditRecord& record, const std::string& identifier);

}  // namespace strova
