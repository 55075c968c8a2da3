// The folder authority queries of CDBMaster: the authority rows of a member and
// of its groups along a path, deepest folder first, one statement per list.
#include <set>

#include "db/db_master.h"
#include "db/group_map.h"
#include "db/query_log.h"
#include "db/query_text.h"
#include "log/service_log.h"

namespace strova {
namespace {

// Runs an authority query and appends its rows with a known letter to `out`;
// leaves it empty when the rows cannot be read.
int ReadAuthorityRows(CDBMaster* db, const QueryText& query, const char* method,
                      std::vector<AuthorityEntry>* out) {
  std::unique_ptr<CRecordSet> rs = db->SelectDB(query.strText, query.params);
  if (!rs) return 0;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    std::string letter;
    std::string path;
    int32_t length = 0;
    if (!CDBLogic::fnADOGetString(rs.get(), "AUTH", &letter) ||
        !CDBLogic::fnADOGetString(rs.get(), "FolderPath", &path) ||
        !CDBLogic::fnADOGetInt(rs.get(), "FOLDERPATHLENGTH", &length)) {
      LogQueryReadError(method);
      out->clear();
      return 0;
    }
    const int32_t authority = AuthorityFromLetter(letter);
    if (authority != 0) out->push_back({authority, length, FolderDepthOf(path)});
  }
  return 1;
}

}  // namespace

int CDBMaster::GetUserAccessAuthList(int32_t member_key, const std::vector<std::string>& components,
                                     std::vector<AuthorityEntry>* out) {
  out->clear();
  return ReadAuthorityRows(this, UserAccessAuthQuery(db_type(), member_key, components),
                           "CDBMaster::GetUserAccessAuthList", out);
}

int CDBMaster::GetGroupAccessAuthList(int32_t member_key, const std::vector<std::string>& components,
                                      std::vector<AuthorityEntry>* out) {
  GroupMapManager* group_map = GroupMapManager::GetInstance();
  // A map that failed to load is tried again here as well; with no map at
  // all to read, the check waits for a running load.
  group_map->RetryFailedLoad();
  if (!group_map->HasLoaded()) group_map->WaitReady(GroupMapManager::kReadyWait);
  return GetGroupAccessAuthList(member_key, components, out, *group_map);
}

int CDBMaster::GetGroupAccessAuthList(int32_t member_key, const std::vector<std::string>& components,
                                      std::vector<AuthorityEntry>* out,
                                      const GroupMapManager& group_map) {
  out->clear();
  std::vector<int32_t> direct_groups;
  if (GetUserGroupKey(member_key, &direct_groups) == 0) {
    WriteServiceLog("[ERROR] (%s) The member's groups cannot be read, MemberKey = %d\r\n",
                    "CDBMaster::GetGroupAccessAuthList", member_key);
    return -1;
  }
  // Until a group map has loaded, nobody knows the groups' ancestors.
  if (!direct_groups.empty() && !group_map.HasLoaded()) {
    WriteServiceLog("[ERROR] (%s) The group map has not been loaded, MemberKey = %d\r\n",
                    "CDBMaster::GetGroupAccessAuthList", member_key);
    return -1;
  }
  std::set<int32_t> groups;
  for (int32_t group_key : direct_groups) group_map.GetAncestorGroupKeys(&groups, group_key);
  if (groups.empty()) {
    WriteServiceLog("[INFO] (%s) Member is no group.\r\n", "CDBMaster::GetGroupAccessAuthList");
    return 0;
  }
  if (ReadAuthorityRows(this, GroupAccessAuthQuery(db_type(), groups, components),
                        "CDBMaster::GetGroupAccessAuthList", out) == 0) {
    return -1;
  }
  return 1;
}

}  // namespace strova
