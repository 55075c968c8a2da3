// The member and group queries of CDBMaster: the login check, the suite's
// CryptType, a member's groups and the group table for the group map.
#include "db/db_master.h"
#include "db/group_map.h"
#include "db/query_log.h"
#include "db/query_text.h"
#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {

// Returns 2 when a row matches both id and password, 1 when rows came but none matched, and 0 when
// no row came or the query or a read failed; *query_failed tells these last cases apart.
// *member_key is overwritten by each row read, so it names the authenticated member only after a
// 2. A NULL password never matches, not even an empty one.
int CDBMaster::CheckLoginAuth(const std::string& member_id, const std::string& password,
                              int32_t* member_key, bool* query_failed) {
  if (query_failed != nullptr) *query_failed = false;
  const QueryText query = CheckLoginAuthQuery(db_type(), member_id);
  std::unique_ptr<CRecordSet> rs = SelectDB(query.strText, query.params);
  if (!rs) {
    if (query_failed != nullptr) *query_failed = true;
    WriteServiceLog(kLogMemberSelectFailed, "CDBMaster::CheckLoginAuth", LogText(member_id).c_str());
    return 0;
  }
  if (rs->IsEOF()) return 0;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    std::string stored_password, stored_id;
    bool password_null = false;
    if (!fnADOGetInt(rs.get(), "K_MEMBERID", member_key) ||
        !fnADOGetString(rs.get(), "PASSWD", &stored_password, &password_null) ||
        !fnADOGetString(rs.get(), "MEMBERID", &stored_id)) {
      LogMemberReadError("CDBMaster::CheckLoginAuth");
      if (query_failed != nullptr) *query_failed = true;
      return 0;
    }
    // The database's collation chose the rows; the match itself is exact.
    if (stored_id == member_id && !password_null && stored_password == password) return 2;
  }
  return 1;
}

int CDBMaster::CheckCryptType() {
  int crypt_type = 0;
  ReadCryptType(&crypt_type);
  return crypt_type;
}

// An empty CD_Server counts as success with 0, and so does a stored value other than 1. On failure
// *crypt_type is left untouched, which is why CheckCryptType presets it to 0.
bool CDBMaster::ReadCryptType(int* crypt_type) {
  const QueryText query = CheckCryptTypeQuery();
  std::unique_ptr<CRecordSet> rs = SelectDB(query.strText, query.params);
  if (!rs) return false;
  int32_t value = 0;
  if (!rs->IsEOF() && !fnADOGetInt(rs.get(), "CryptType", &value)) {
    LogMemberReadError("CDBMaster::CheckCryptType");
    return false;
  }
  *crypt_type = value == 1 ? 1 : 0;
  return true;
}

// An empty table reads as version 0 and true; false means that the query or the column read
// failed, and leaves *version as it was.
bool CDBMaster::ReadGroupVersion(int32_t* version) {
  const QueryText query = GroupVersionQuery();
  std::unique_ptr<CRecordSet> rs = SelectDB(query.strText, query.params);
  if (!rs) return false;
  int32_t value = 0;
  if (!rs->IsEOF() && !fnADOGetInt(rs.get(), "Version", &value)) {
    LogQueryReadError("CDBMaster::ReadGroupVersion");
    return false;
  }
  *version = value;
  return true;
}

// The update changes nothing while the table is empty, and the insert then adds version 1. With a
// row at 4, the update makes it 5 and the insert finds a row and adds none. In the reverse order a
// first raise would end at 2.
bool CDBMaster::RaiseGroupVersion() {
  const QueryText raise = RaiseGroupVersionQuery();
  const QueryText first = FirstGroupVersionQuery();
  return ExecuteSQL(raise.strText, raise.params) && ExecuteSQL(first.strText, first.params);
}

// Appends without clearing *group_keys. A member without groups gives 1 and no keys; a read error
// gives 0 but leaves the keys of earlier rows in place.
int CDBMaster::GetUserGroupKey(int32_t member_key, std::vector<int32_t>* group_keys) {
  const QueryText query = GetUserGroupKeyQuery(member_key);
  std::unique_ptr<CRecordSet> rs = SelectDB(query.strText, query.params);
  if (!rs) return 0;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    int32_t group_key = 0;
    if (!fnADOGetInt(rs.get(), "K_GROUPID", &group_key)) {
      LogQueryReadError("CDBMaster::GetUserGroupKey");
      return 0;
    }
    group_keys->push_back(group_key);
  }
  return 1;
}

// A failed row read returns 0 with *groups partly filled; GroupMapManager::LoadLoop fills a fresh
// map and drops it in that case.
int CDBMaster::GetDBGroupData(GroupMap* groups) {
  const QueryText query = GetDBGroupDataQuery();
  std::unique_ptr<CRecordSet> rs = SelectDB(query.strText, query.params);
  if (!rs) return 0;
  int count = 0;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    auto info = std::make_shared<GroupInfo>();
    if (!fnADOGetInt(rs.get(), "K_GroupID", &info->nGroupKey) ||
        !fnADOGetInt(rs.get(), "K_GroupID_P", &info->nParentKey) ||
        !fnADOGetString(rs.get(), "GroupName", &info->strName) ||
        !fnADOGetInt(rs.get(), "Depth", &info->nDepth) ||
        !fnADOGetInt(rs.get(), "Position", &info->nPosition)) {
      LogQueryReadError("CDBMaster::GetDBGroupData");
      return 0;
    }
    (*groups)[info->nGroupKey] = std::move(info);  // a later row of the same key wins
    // Counts rows, not keys, so a repeated key makes the logged number larger than the map.
    ++count;
  }
  WriteServiceLog(kLogGroupMapCount, "CDBMaster::GetDBGroupData", count);
  return 1;
}

}  // namespace strova
