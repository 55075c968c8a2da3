// CDBMaster: the service's database object. Construction reads the database
// settings afresh from the registry (SOFTWARE\Velmora\Services\Database:
// SetDBType, ConnectionString), so a change reaches every object made after it;
// while the registry file is unchanged that costs stats, no open and no parse.
// The queries of the service are its members, each group in its own file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/db_logic.h"
#include "db/folder_authority.h"
#include "db/group_info.h"

namespace strova {

class GroupMapManager;

class CDBMaster : public CDBLogic {
 public:
  // Decides the type (SetDBType: MSSQL, ORACLE, MSSQLCE, SQLITE, POSTGRESQL
  // without regard to case; any other name 0; no key or no value: SQLITE) and
  // the connection string (ConnectionString as stored; for MSSQLCE with
  // ";SSCE:Max Database Size=2048;" appended when it lacks "SSCE:Max"; none
  // stored: the embedded database, DefaultConnectionString()). Each fallback
  // writes its message to the service log. The connection opens on first use.
  CDBMaster();
  virtual ~CDBMaster();

  // Member and group queries (member_queries.cc). The member id and the
  // password are bound parameters.
  //
  // Finds the member by MEMBERID and compares exactly (case-sensitive): 2 when
  // a row has exactly this id and this password (*member_key = K_MEMBERID), 1
  // when rows came back but none matched, 0 when none came back or the query
  // failed. A NULL PASSWD matches no password. *query_failed, when given,
  // tells the two zeros apart: true when the database could not be read.
  int CheckLoginAuth(const std::string& member_id, const std::string& password,
                     int32_t* member_key, bool* query_failed = nullptr);
  // 1 when CryptType of the first CD_Server row is 1, otherwise 0.
  int CheckCryptType();
  // The same into *crypt_type; false, with *crypt_type untouched, when the
  // query failed or its row could not be read (no row reads as 0).
  bool ReadCryptType(int* crypt_type);
  // Appends the member's K_GROUPID rows of CD_RELATION (database order,
  // duplicates kept). 1 when the query ran, 0 otherwise.
  int GetUserGroupKey(int32_t member_key, std::vector<int32_t>* group_keys);
  // Enters every non-guest CD_Group row into `groups` (a later row of a key
  // replaces an earlier one) and logs the count. 1 when the query ran.
  int GetDBGroupData(GroupMap* groups);
  // The group version shared by every instance on the database
  // (CD_GroupVersion; no row reads as 0). False when it cannot be read (a
  // database without the table). A change of CD_Group raises it, so that
  // every instance reloads its group map.
  bool ReadGroupVersion(int32_t* version);
  // Raises it by one; false when that failed.
  bool RaiseGroupVersion();

  // Folder authority queries (folder_queries.cc). `components` are the folder
  // names from the home root down, without separators; empty for the root.
  // Each list holds the rows on the root, on every folder on the way and on the
  // folder itself, deepest first (longest FolderPath), rows on folders of
  // equal length by K_FolderID and then by member or group key; rows with an
  // unknown letter are skipped. Result 1 when the query ran, 0 otherwise; the list is
  // emptied first.
  int GetUserAccessAuthList(int32_t member_key, const std::vector<std::string>& components,
                            std::vector<AuthorityEntry>* out);
  // The rows of the member's groups and all their ancestors in the process's
  // group map (GroupMapManager::GetInstance). 0 with the INFO line "Member is
  // no group." when none of the member's groups is in the map; -1, with an
  // empty list, when the member's groups or their rows cannot be read, or the
  // member has groups and no map has ever loaded. A map whose last load
  // failed is tried again first (GroupMapManager::RetryFailedLoad).
  int GetGroupAccessAuthList(int32_t member_key, const std::vector<std::string>& components,
                             std::vector<AuthorityEntry>* out);
  // The same with a given group map (which it neither waits for nor retries).
  int GetGroupAccessAuthList(int32_t member_key, const std::vector<std::string>& components,
                             std::vector<AuthorityEntry>* out, const GroupMapManager& group_map);

  // The rows of a whole folder tree, for checks over every folder below one:
  // the rows on the root, on every folder down to the one named by
  // `components` and on every folder below it, each with its folder's key,
  // in the order of the path lists. Results as GetUserAccessAuthList and
  // GetGroupAccessAuthList.
  int GetUserTreeAuthList(int32_t member_key, const std::vector<std::string>& components,
                          std::vector<FolderAuthorityRow>* out);
  int GetGroupTreeAuthList(int32_t member_key, const std::vector<std::string>& components,
                           std::vector<FolderAuthorityRow>* out);

  // Folder table maintenance (folder_maintenance.cc). Paths are in the stored
  // form: relative to the home directory, every level introduced by two
  // backslashes ("\\Team\\Docs"), the root "\\". Paths compare as the
  // database's LIKE does without wildcards (letter case per its collation).
  //
  // Appends every FolderPath that begins with `prefix` ("\\Doc" also finds
  // "\\Docs"; "\\Doc\\" only the folders below "\\Doc"). 1 when the query ran.
  int GetSubFolderPathList(const std::string& prefix, std::vector<std::string>* paths);
  // The same with each path's key.
  int GetSubFolderPathList(const std::string& prefix, std::vector<FolderPathKey>* folders);

  // Whole-folder changes, one statement per table whatever the number of
  // rows (stored paths compared by the dialect's case rule). They run on the
  // object's connection and take part in its open transaction (DBTransaction);
  // a caller runs them inside one to change all or nothing. 1 on success (also
  // when no row matched), 0 at the first failed statement, which is logged.
  //
  // Rewrites the rows of `old_key` and of every folder below it to lie below
  // `new_key` ("\\Team\\Docs" to "\\Crew\\Docs").
  int MoveFolderTreeRows(const std::string& old_key, const std::string& new_key);
  // Deletes the rows of the folder `key` (with `subtree`, also of every folder
  // below it) and all their authority rows.
  int DeleteFolderTreeRows(const std::string& key, bool subtree);
};

// The registry key of the database settings.
extern const char kDatabaseKeyPath[];  // "SOFTWARE\Velmora\Services\Database"

// "Driver=SQLite3;Database=<instance>/BrelDB.db;Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;"
std::string DefaultConnectionString();

}  // namespace strova
