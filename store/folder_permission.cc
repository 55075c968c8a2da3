#include "store/folder_permission.h"

#include <vector>

#include "db/db_master.h"
#include "db/folder_authority.h"
#include "store/authority_walk.h"
#include "store/home_directory.h"
#include "store/path_forms.h"

namespace strova {

int32_t GetFolderAuthority(int32_t member_key, const std::string& physical) {
  std::vector<std::string> names =
      SplitPathNames(StripHomeDirectory(GetHomeDirectoryText(), physical), '/');
  std::vector<AuthorityEntry> user;
  std::vector<AuthorityEntry> group;
  {
    CDBMaster db;
    // The results are not examined: each list counts with what it holds.
    db.GetUserAccessAuthList(member_key, names, &user);
    db.GetGroupAccessAuthList(member_key, names, &group);
  }
  return CombineFolderAuthority(user, group);
}

int32_t GetParentFolderAuthority(int32_t member_key, const std::string& physical) {
  size_t slash = physical.rfind('/');
  return GetFolderAuthority(member_key,
                            slash == std::string::npos ? physical : physical.substr(0, slash));
}

int CheckSubFolderAuthority(int32_t member_key, const std::string& physical,
                            const std::set<int32_t>& allowed) {
  const std::string& home = GetHomeDirectoryText();
  std::vector<std::string> paths;
  {
    CDBMaster db;
    db.GetSubFolderPathList(FolderKey(home, physical) + "\\\\", &paths);
  }
  for (const std::string& stored : paths) {
    int32_t value = GetFolderAuthority(member_key, PhysicalPathOfFolderKey(home, stored));
    if (allowed.count(value) == 0) return 0;
  }
  return 1;
}

}  // namespace strova
