// How text that a client sent (member ids, paths, arguments) enters a log
// line: cut to a bounded length, so that no client can fill the disk with a
// few long commands, and with its control characters escaped, so that no
// client can end a line and write one of its own (a member id holding CR LF).
#pragma once

#include <string>
#include <string_view>

namespace strova {

// Characters of client text kept in a log line.
constexpr size_t kLogTextLimit = 256;
// Appended where a text was cut.
inline constexpr char kLogTextCutMarker[] = "...(cut)";

// text with every character that could break or fake a log line written as
// an escape: CR "\r", LF "\n", TAB "\t", any other C0 control and DEL as
// "\xHH", the C1 controls and the Unicode line and paragraph separators as
// "\uHHHH". Everything else, invalid UTF-8 included, is kept as it is.
std::string EscapeLogText(std::string_view text);

// The character at text[i] when EscapeLogText escapes it: its code point,
// with its length in bytes in *length; -1 for any other character.
long EscapedCharacterAt(std::string_view text, size_t i, size_t* length);

// EscapeLogText of text itself when it has at most kLogTextLimit characters;
// otherwise of its first kLogTextLimit characters (never half a UTF-8
// sequence), followed by the marker.
std::string LogText(std::string_view text);

// A data-server session id as log lines show it: its first four characters
// and "****", so that the log never holds a usable id.
std::string LogSessionId(std::string_view session_id);

}  // namespace strova
