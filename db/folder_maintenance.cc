// The folder table maintenance of CDBMaster: listing CB_Folder rows, and
// rewriting or deleting a whole folder's rows (with their authority rows) when
// the folder on disk is renamed or removed.
#include "db/db_connection.h"
#include "db/db_master.h"
#include "db/query_log.h"
#include "db/query_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {
namespace {

// A statement of a whole-folder change failed.
void LogTreeChangeError(const char* operation, const QueryText& query) {
  WriteServiceLog(kLogExecuteSqlFailed, operation, query.DisplayText().c_str());
}

}  // namespace

int CDBMaster::GetSubFolderPathList(const std::string& prefix, std::vector<std::string>* paths) {
  std::vector<FolderPathKey> folders;
  const int result = GetSubFolderPathList(prefix, &folders);
  for (FolderPathKey& folder : folders) paths->push_back(std::move(folder.strPath));
  return result;
}

int CDBMaster::GetSubFolderPathList(const std::string& prefix,
                                    std::vector<FolderPathKey>* folders) {
  const QueryText query = GetSubFolderPathListQuery(db_type(), prefix);
  std::unique_ptr<CRecordSet> rs = SelectDB(query.strText, query.params);
  if (!rs) return 0;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    FolderPathKey folder;
    if (!fnADOGetString(rs.get(), "FolderPath", &folder.strPath) ||
        !fnADOGetString(rs.get(), "FOLDERKEY", &folder.strKey)) {
      LogQueryReadError("CDBMaster::GetSubFolderPathList");
      return 0;
    }
    folders->push_back(std::move(folder));
  }
  return 1;
}

int CDBMaster::MoveFolderTreeRows(const std::string& old_key, const std::string& new_key) {
  const QueryText query = MoveFolderTreeQuery(db_type(), old_key, new_key);
  if (!ExecuteSQL(query.strText, query.params)) {
    LogTreeChangeError("CDBMaster::MoveFolderTreeRows", query);
    return 0;
  }
  return 1;
}

int CDBMaster::DeleteFolderTreeRows(const std::string& key, bool subtree) {
  for (const QueryText& query : DeleteFolderRowsQueries(db_type(), key, subtree)) {
    if (!ExecuteSQL(query.strText, query.params)) {
      LogTreeChangeError("CDBMaster::DeleteFolderTreeRows", query);
      return 0;
    }
  }
  return 1;
}

}  // namespace strova
