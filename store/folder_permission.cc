#include "store/folder_permission.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "db/db_master.h"
#include "db/folder_authority.h"
#include "db/query_text.h"
#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "store/authority_tree.h"
#include "store/authority_walk.h"
#include "store/home_directory.h"
#include "store/path_forms.h"

namespace strova {
namespace {

// A check whose rows cannot be read grants nothing: an empty list would read
// as "R".
int32_t RefuseUnread(int32_t member_key, const std::string& physical) {
  WriteServiceLog(kLogAuthorityNoAccess, "GetFolderAuthority", member_key, LogText(physical).c_str());
  return AUTHORITY_NOACCESS;
}

// Reads the member's own and its groups' authority rows along `names` (the
// path below the home root). False when either list cannot be read.
bool ReadPathRows(int32_t member_key, const std::vector<std::string>& names,
                  std::vector<AuthorityEntry>* user, std::vector<AuthorityEntry>* group) {
  CDBMaster db;
  if (db.GetUserAccessAuthList(member_key, names, user) != 1) return false;
  // 0 is a member without groups: only its own rows count.
  return db.GetGroupAccessAuthList(member_key, names, group) >= 0;
}

// Whether `key` is the folder key of the folder that `names` reach ("\\Team"
// of Team), so that every folder listed below the key lies below these names
// and its rows are among those of the names' tree. Not so where the path's
// text held what the names leave out: a name's surrounding dots, an empty
// name, a backslash.
bool IsKeyOfNames(const std::string& key, const std::vector<std::string>& names) {
  std::string spelled;
  for (const std::string& name : names) {
    if (name.find('\\') != std::string::npos) return false;
    spelled += std::string(kRootFolderPath) + name;
  }
  return spelled == key;
}

}  // namespace

int32_t GetFolderAuthority(int32_t member_key, const std::string& physical, bool* unread) {
  std::vector<std::string> names =
      SplitPathNames(StripHomeDirectory(GetHomeDirectoryText(), physical), '/');
  std::vector<AuthorityEntry> user;
  std::vector<AuthorityEntry> group;
  const bool read = ReadPathRows(member_key, names, &user, &group);
  if (unread != nullptr) *unread = !read;
  if (!read) return RefuseUnread(member_key, physical);
  return CombineFolderAuthority(user, group);
}

std::vector<int32_t> GetFolderAuthoritiesUpward(int32_t member_key, const std::string& physical,
                                                size_t count, bool* unread) {
  std::vector<std::string> names =
      SplitPathNames(StripHomeDirectory(GetHomeDirectoryText(), physical), '/');
  const auto depth = static_cast<int32_t>(names.size());
  const size_t levels = std::min(count, names.size() + 1);
  std::vector<AuthorityEntry> user;
  std::vector<AuthorityEntry> group;
  const bool read = ReadPathRows(member_key, names, &user, &group);
  if (unread != nullptr) *unread = !read;
  if (!read) {
    return std::vector<int32_t>(levels, RefuseUnread(member_key, physical));
  }
  std::vector<int32_t> authorities;
  authorities.reserve(levels);
  for (size_t i = 0; i < levels; ++i) {
    authorities.push_back(CombineFolderAuthorityAt(user, group, depth - static_cast<int32_t>(i)));
  }
  return authorities;
}

int32_t GetParentFolderAuthority(int32_t member_key, const std::string& physical, bool* unread) {
  size_t slash = physical.rfind('/');
  return GetFolderAuthority(member_key,
                            slash == std::string::npos ? physical : physical.substr(0, slash),
                            unread);
}

bool GetSubFolderAuthorities(int32_t member_key, const std::string& physical,
                             std::vector<SubFolderAuthority>* out) {
  out->clear();
  const std::string& home = GetHomeDirectoryText();
  const std::string key = FolderKey(home, physical);
  CDBMaster db;
  std::vector<FolderPathKey> folders;
  if (db.GetSubFolderPathList(key + std::string(kRootFolderPath), &folders) != 1) {
    WriteServiceLog(kLogFoldersBelowRefused, "CheckSubFolderAuthority", member_key,
                    LogText(physical).c_str());
    return false;
  }
  if (folders.empty()) return true;
  const std::vector<std::string> names =
      SplitPathNames(StripHomeDirectory(home, physical), '/');
  if (!IsKeyOfNames(key, names)) {
    // The folders below may lie on paths outside the tree of `names`: each
    // is checked on its own.
    for (const FolderPathKey& folder : folders) {
      const std::string below = PhysicalPathOfFolderKey(home, folder.strPath);
      bool unread = false;
      out->push_back({folder.strPath, GetFolderAuthority(member_key, below, &unread)});
      if (unread) return false;
    }
    return true;
  }
  std::vector<FolderAuthorityRow> user;
  std::vector<FolderAuthorityRow> group;
  // 0 is a member without groups: only its own rows count.
  if (db.GetUserTreeAuthList(member_key, names, &user) != 1 ||
      db.GetGroupTreeAuthList(member_key, names, &group) < 0) {
    WriteServiceLog(kLogAuthorityRefused, "CheckSubFolderAuthority", member_key, LogText(physical).c_str());
    return false;
  }
  const AuthorityTree tree(std::move(user), std::move(group));
  for (const FolderPathKey& folder : folders) {
    // The names as GetFolderAuthority splits the folder's path, from its key.
    const std::vector<std::string> below = SplitPathNames(
        StripHomeDirectory(home, PhysicalPathOfFolderKey(home, folder.strKey)), '/');
    out->push_back({folder.strPath, tree.AuthorityAt(below)});
  }
  return true;
}

int CheckSubFolderAuthority(int32_t member_key, const std::string& physical,
                            const std::set<int32_t>& allowed, bool* unread) {
  std::vector<SubFolderAuthority> authorities;
  const bool read = GetSubFolderAuthorities(member_key, physical, &authorities);
  if (unread != nullptr) *unread = !read;
  if (!read) return 0;
  for (const SubFolderAuthority& folder : authorities) {
    if (allowed.count(folder.nAuthority) == 0) return 0;
  }
  return 1;
}

}  // namespace strova
