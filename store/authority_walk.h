// The combining rule that turns the authority rows along a path into one
// effective authority: the deepest row decides, the member's own row beating
// a group row on the same folder, and a no-access row found higher up
// overrides it (with two lists, only as far as the merged walk reaches).
#pragma once

#include <cstdint>
#include <vector>

#include "db/folder_authority.h"

namespace strova {

// `user` and `group` are ordered deepest folder first. Returns 2, 3, 4 or 8;
// 3 (read) when neither list holds an entry.
int32_t CombineFolderAuthority(const std::vector<AuthorityEntry>& user,
                               const std::vector<AuthorityEntry>& group);

// CombineFolderAuthority of the entries on folders at most `depth` names below
// the home root: the authority on the folder at that depth of the path the
// lists were read for, since every entry lies on that path.
int32_t CombineFolderAuthorityAt(const std::vector<AuthorityEntry>& user,
                                 const std::vector<AuthorityEntry>& group, int32_t depth);

}  // namespace strova
