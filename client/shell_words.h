// The words of a shell line: split at blanks, with '...' and "..." quoting
// and backslash escapes, so that names with blanks can be typed.
#pragma once

#include <string>
#include <vector>

namespace strova {

// False with *error on an unterminated quote or a trailing backslash.
bool SplitShellWords(const std::string& line, std::vector<std::string>* words,
                     std::string* error);

// `word` with blanks, quotes and backslashes escaped, as SplitShellWords
// reads it back.
std::string EscapeShellWord(const std::string& word);

}  // namespace strova
