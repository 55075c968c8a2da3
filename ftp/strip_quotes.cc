/*
 * Cuts a path out of its surrounding blanks and optional quotes, editing the string in place.
 */
#include "ftp/strip_quotes.h"

namespace strova {

int StripQuotes(std::string* argument) {
  const char* blanks = " \t";
  size_t begin = argument->find_first_not_of(blanks);
  // Empty or all-blank text is usable and becomes empty.
  if (begin == std::string::npos) {
    argument->clear();
    return 1;
  }
  size_t end = argument->find_last_not_of(blanks);
  *argument = argument->substr(begin, end - begin + 1);
  size_t first = argument->find('"');
  if (first == std::string::npos) return 1;
  // A lone quote gives last = 0 and an empty pair 1; "a" gives 2 and passes.
  size_t last = argument->rfind('"');
  // A lone quote and an empty pair are refused.
  if (first != 0 || last != argument->size() - 1 || last < 2) return 0;
  *argument = argument->substr(1, argument->size() - 2);
  return 1;
}

}  // namespace strova
