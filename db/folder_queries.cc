// The folder authority queries of CDBMaster: the authority rows of a member and
// of its groups along a path, or over a whole folder tree, deepest folder
// first, one statement per list.
#include <algorithm>
#include <set>

#include "db/db_master.h"
#include "db/group_map.h"
#include "db/query_log.h"
#include "db/query_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {
namespace {

// Whether `a` comes before `b` in an authority list: the deeper folder (the
// longer FolderPath) first, as the queries order them, and rows on folders of
// equal length by folder and then by member or group, so that every query
// that reads a row lists it in the same place among the others, whatever
// order the database returns them in.
bool ListedBefore(const FolderAuthorityRow& a, const FolderAuthorityRow& b) {
  if (a.entry.nFolderPathLength != b.entry.nFolderPathLength) {
    return a.entry.nFolderPathLength > b.entry.nFolderPathLength;
  }
  if (a.nFolderID != b.nFolderID) return a.nFolderID < b.nFolderID;
  return a.nOwnerKey < b.nOwnerKey;
}

// Runs an authority query whose rows belong to `owner` (the column K_MemberID
// or K_GroupID) and appends its rows with a known letter to `out`, in list
// order (ListedBefore), with their folder's key when `with_key` (the query
// selects FOLDERKEY); leaves it empty when the rows cannot be read.
int ReadAuthorityRows(CDBMaster* db, const QueryText& query, const char* method,
                      const char* owner, bool with_key, std::vector<FolderAuthorityRow>* out) {
  std::unique_ptr<CRecordSet> rs = db->SelectDB(query.strText, query.params);
  if (!rs) return 0;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    std::string letter;
    std::string path;
    FolderAuthorityRow row;
    if (!CDBLogic::fnADOGetString(rs.get(), "AUTH", &letter) ||
        !CDBLogic::fnADOGetString(rs.get(), "FolderPath", &path) ||
        !CDBLogic::fnADOGetInt(rs.get(), "FOLDERPATHLENGTH", &row.entry.nFolderPathLength) ||
        !CDBLogic::fnADOGetInt(rs.get(), "K_FolderID", &row.nFolderID) ||
        !CDBLogic::fnADOGetInt(rs.get(), owner, &row.nOwnerKey) ||
        (with_key && !CDBLogic::fnADOGetString(rs.get(), "FOLDERKEY", &row.strFolderKey))) {
      LogQueryReadError(method);
      out->clear();
      return 0;
    }
    row.entry.nAuthority = AuthorityFromLetter(letter);
    row.entry.nFolderDepth = FolderDepthOf(path);
    if (row.entry.nAuthority != 0) out->push_back(std::move(row));
  }
  std::sort(out->begin(), out->end(), ListedBefore);
  return 1;
}

// ReadAuthorityRows of a query along one path, whose rows need no keys.
int ReadPathRows(CDBMaster* db, const QueryText& query, const char* method, const char* owner,
                 std::vector<AuthorityEntry>* out) {
  std::vector<FolderAuthorityRow> rows;
  const int result = ReadAuthorityRows(db, query, method, owner, false, &rows);
  for (const FolderAuthorityRow& row : rows) out->push_back(row.entry);
  return result;
}

// The process's group map, after a load that failed was tried again; with no
// map at all to read, after waiting for a running load.
const GroupMapManager& ReadyGroupMap() {
  GroupMapManager* group_map = GroupMapManager::GetInstance();
  group_map->RetryFailedLoad();
  if (!group_map->HasLoaded()) group_map->WaitReady(GroupMapManager::kReadyWait);
  return *group_map;
}

// The member's groups and all their ancestors in `group_map`: 1; 0, with the
// INFO line, when there are none; -1 when they cannot be read (logged under
// `method`).
int MemberGroupKeys(CDBMaster* db, int32_t member_key, const GroupMapManager& group_map,
                    const char* method, std::set<int32_t>* groups) {
  std::vector<int32_t> direct_groups;
  if (db->GetUserGroupKey(member_key, &direct_groups) == 0) {
    WriteServiceLog(kLogMemberGroupsUnreadable, method, member_key);
    return -1;
  }
  // Until a group map has loaded, nobody knows the groups' ancestors.
  if (!direct_groups.empty() && !group_map.HasLoaded()) {
    WriteServiceLog(kLogGroupMapNotLoaded, method, member_key);
    return -1;
  }
  for (int32_t group_key : direct_groups) group_map.GetAncestorGroupKeys(groups, group_key);
  if (groups->empty()) {
    WriteServiceLog(kLogMemberInNoGroup, method);
    return 0;
  }
  return 1;
}

}  // namespace

int CDBMaster::GetUserAccessAuthList(int32_t member_key, const std::vector<std::string>& components,
                                     std::vector<AuthorityEntry>* out) {
  out->clear();
  return ReadPathRows(this, UserAccessAuthQuery(db_type(), member_key, components),
                      "CDBMaster::GetUserAccessAuthList", "K_MemberID", out);
}

int CDBMaster::GetGroupAccessAuthList(int32_t member_key, const std::vector<std::string>& components,
                                      std::vector<AuthorityEntry>* out) {
  return GetGroupAccessAuthList(member_key, components, out, ReadyGroupMap());
}

int CDBMaster::GetGroupAccessAuthList(int32_t member_key, const std::vector<std::string>& components,
                                      std::vector<AuthorityEntry>* out,
                                      const GroupMapManager& group_map) {
  out->clear();
  constexpr const char* kMethod = "CDBMaster::GetGroupAccessAuthList";
  std::set<int32_t> groups;
  const int found = MemberGroupKeys(this, member_key, group_map, kMethod, &groups);
  if (found <= 0) return found;
  if (ReadPathRows(this, GroupAccessAuthQuery(db_type(), groups, components), kMethod,
                   "K_GroupID", out) == 0) {
    return -1;
  }
  return 1;
}

int CDBMaster::GetUserTreeAuthList(int32_t member_key, const std::vector<std::string>& components,
                                   std::vector<FolderAuthorityRow>* out) {
  out->clear();
  return ReadAuthorityRows(this, UserTreeAuthQuery(db_type(), member_key, components),
                           "CDBMaster::GetUserTreeAuthList", "K_MemberID", true, out);
}

int CDBMaster::GetGroupTreeAuthList(int32_t member_key, const std::vector<std::string>& components,
                                    std::vector<FolderAuthorityRow>* out) {
  out->clear();
  constexpr const char* kMethod = "CDBMaster::GetGroupTreeAuthList";
  std::set<int32_t> groups;
  const int found = MemberGroupKeys(this, member_key, ReadyGroupMap(), kMethod, &groups);
  if (found <= 0) return found;
  if (ReadAuthorityRows(this, GroupTreeAuthQuery(db_type(), groups, components), kMethod,
                        "K_GroupID", true, out) == 0) {
    return -1;
  }
  return 1;
}

}  // namespace strova
