/*
 * Turns the text of a folder authority row into numbers: path to depth, letter to value.
 */
#include "db/folder_authority.h"

#include <string>

namespace strova {

const AuthorityCode AuthorityCodeTable[4] = {
    {"X", AUTHORITY_NOACCESS},
    {"R", AUTHORITY_READ},
    {"W", AUTHORITY_WRITE},
    {"D", AUTHORITY_DELETE},
};

int32_t FolderDepthOf(std::string_view folder_path) {
  constexpr std::string_view kSeparator = "\\\\";
  // The root is a bare separator, which the loop would count as 1.
  if (folder_path == kSeparator) return 0;
  int32_t depth = 0;
  // Resumes after both backslashes of a match: \\Team\\Docs matches at 0 and 6, giving 2.
  for (size_t at = folder_path.find(kSeparator); at != std::string_view::npos;
       at = folder_path.find(kSeparator, at + kSeparator.size())) {
    ++depth;
  }
  return depth;
}

int32_t AuthorityFromLetter(std::string_view letter) {
  std::string upper(letter);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const AuthorityCode& code : AuthorityCodeTable) {
    if (upper == code.szLetter) return code.nValue;
  }
  return 0;
}

}  // namespace strova
