// Authority values of the folder authority rows and the entries that the
// authority queries return for permission checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace strova {

// Authority values, from the letter in CB_UserAuthority / CB_GroupAuthority.
constexpr int32_t AUTHORITY_NOACCESS = 2;  // "X"
constexpr int32_t AUTHORITY_READ = 3;      // "R"
constexpr int32_t AUTHORITY_WRITE = 4;     // "W": read and write
constexpr int32_t AUTHORITY_DELETE = 8;    // "D": read, write and delete

// One authority row that applies along a path.
struct AuthorityEntry {
  int32_t nAuthority = 0;         // 2, 3, 4 or 8
  int32_t nFolderPathLength = 0;  // length of the folder's FolderPath; deeper is longer
  int32_t nFolderDepth = 0;       // names of the folder below the home root (0: the root)
};

// An authority row as the authority queries read it, with the folder it lies
// on and whose row it is.
struct FolderAuthorityRow {
  std::string strFolderKey;  // the folder's FolderPath as the database folds it (FolderPathKey)
  int32_t nFolderID = 0;     // K_FolderID
  int32_t nOwnerKey = 0;     // K_MemberID or K_GroupID
  AuthorityEntry entry;
};

// A folder row's stored path, and the same path as the database compares it
// (lower-cased where it ignores case, DBDialect::folder_path_folded): two rows
// name the same folder, by the database's case rule, when their keys are
// equal.
struct FolderPathKey {
  std::string strPath;
  std::string strKey;
};

// The fixed letter table, searched in order.
struct AuthorityCode {
  const char* szLetter;
  int32_t nValue;
};
extern const AuthorityCode AuthorityCodeTable[4];

// How many names below the home root a stored FolderPath names ("\\" 0,
// "\\Team\\Docs" 2): its two-backslash separators, the root's own aside.
int32_t FolderDepthOf(std::string_view folder_path);

// Upper-cases `letter` (ASCII) and looks it up in AuthorityCodeTable. Returns
// the value, or 0 when the text is none of the letters.
int32_t AuthorityFromLetter(std::string_view letter);

}  // namespace strova
