#include "store/authority_walk.h"

namespace strova {
namespace {

// A single list: its deepest entry, unless any entry denies access.
int32_t CombineOne(const std::vector<AuthorityEntry>& list) {
  for (const AuthorityEntry& e : list) {
    if (e.nAuthority == AUTHORITY_NOACCESS) return AUTHORITY_NOACCESS;
  }
  // The list must not be empty; the caller checks that.
  return list.front().nAuthority;
}

// The entries of `list` on folders at most `depth` names below the root, in
// their order.
std::vector<AuthorityEntry> EntriesUpTo(const std::vector<AuthorityEntry>& list, int32_t depth) {
  std::vector<AuthorityEntry> out;
  for (const AuthorityEntry& e : list) {
    if (e.nFolderDepth <= depth) out.push_back(e);
  }
  return out;
}

}  // namespace

int32_t CombineFolderAuthority(const std::vector<AuthorityEntry>& user,
                               const std::vector<AuthorityEntry>& group) {
  int32_t result = 0;
  if (user.empty() && group.empty()) {
    result = AUTHORITY_READ;
  } else if (group.empty()) {
    result = CombineOne(user);
  } else if (user.empty()) {
    result = CombineOne(group);
  } else {
    // On equal depth the member's own row wins.
    result = group[0].nFolderPathLength <= user[0].nFolderPathLength ? user[0].nAuthority
                                                                      : group[0].nAuthority;
    size_t u = 0;
    size_t g = 0;
    // Stops when either list runs out: a user's read row at length 10 and a group denial at length
    // 5 give read.
    while (u < user.size() && g < group.size()) {
      if (group[g].nFolderPathLength <= user[u].nFolderPathLength) {
        if (user[u].nAuthority == AUTHORITY_NOACCESS) {
          result = AUTHORITY_NOACCESS;
          break;
        }
        // A group row on the same folder is passed over without looking at its authority.
        if (group[g].nFolderPathLength == user[u].nFolderPathLength) ++g;
        ++u;
      } else {
        if (group[g].nAuthority == AUTHORITY_NOACCESS) {
          result = AUTHORITY_NOACCESS;
          break;
        }
        ++g;
      }
    }
  }
  return result == 0 ? AUTHORITY_READ : result;
}

int32_t CombineFolderAuthorityAt(const std::vector<AuthorityEntry>& user,
                                 const std::vector<AuthorityEntry>& group, int32_t depth) {
  return CombineFolderAuthority(EntriesUpTo(user, depth), EntriesUpTo(group, depth));
}

}  // namespace strova
