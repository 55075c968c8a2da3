// How text that a client sent (member ids, paths, arguments) enters a log
// line: cut to a bounded length, so that no client can fill the disk with a
// few long commands.
#pragma once

#include <string>
#include <string_view>

namespace strova {

// Characters of client text kept in a log line.
constexpr size_t kLogTextLimit = 256;
// Appended where a text was cut.
inline constexpr char kLogTextCutMarker[] = "...(cut)";

// text itself when it has at most kLogTextLimit characters; otherwise its
// first kLogTextLimit characters (never half a UTF-8 sequence) and the marker.
std::string LogText(std::string_view text);

// A data-server session id as log lines show it: its first four characters
// and "****", so that the log never holds a usable id.
std::string LogSessionId(std::string_view session_id);

}  // namespace strova
