/*
 * Turns an authority letter into its number by comparing the whole upper-cased text with each
 * table entry: "w" gives 4, while "RW" or an empty text gives 0.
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
