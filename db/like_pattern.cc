/*
 * Copies the text in one pass, putting the escape character before each special one: where
 * brackets count as special, a[1]_b becomes a?[1]?_b and *escaped is true.
 */
#include "db/like_pattern.h"

#include "db/db_dialect.h"

namespace strova {

std::string EscapeLikeText(std::string_view text, int32_t db_type, bool* escaped) {
  const bool bracket = DialectOf(db_type).like_escapes_bracket;
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  for (char c : text) {
    if (c == '%' || c == '_' || c == kLikeEscapeChar || (bracket && c == '[')) {
      out.push_back(kLikeEscapeChar);
      changed = true;
    }
    out.push_back(c);
  }
  if (escaped != nullptr) *escaped = changed;
  return out;
}

}  // namespace strova
