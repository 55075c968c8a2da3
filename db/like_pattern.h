// Turning folder paths into LIKE patterns that match only themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace strova {

// The escape character of every LIKE pattern the queries send ("ESCAPE '?'").
constexpr char kLikeEscapeChar = '?';

// Returns `text` with each character that LIKE would read as special preceded
// by "?": "%", "_" and "?" itself on every database type, and "[" as well on
// every type except ORACLE (the SQL Server types read it as the start of a
// character class; Oracle refuses an escape before an ordinary character).
// Sets *escaped (when given) to whether anything was changed.
std::string EscapeLikeText(std::string_view text, int32_t db_type, bool* escaped);

}  // namespace strova
