// The folder table maintenance of CDBMaster: finding, listing, rewriting and
// deleting CB_Folder rows (with their authority rows) when folders on disk are
// renamed or removed.
#include "db/db_connection.h"
#include "db/db_master.h"
#include "db/query_log.h"
#include "db/query_text.h"
#include "log/service_log.h"

namespace strova {
namespace {

// A transaction step of the folder path update failed.
void LogUpdateTransactionError(const QueryText& query) {
  const DBError& error = LastDBError();
  WriteServiceLog("(%s) [pDBConn->Execute] Type ORACLE QUERY = %s | %s (%s) \r\n %s",
                  "CDBMaster::UpdateDBFolderPath", query.DisplayText().c_str(),
                  error.CodeMeaning().c_str(), error.source.c_str(), error.description.c_str());
}

// A transaction step of the folder delete failed.
void LogDeleteTransactionError() {
  const DBError& error = LastDBError();
  WriteServiceLog("(%s) [pDBConn->Execute] %s (%s) \r\n %s", "CDBMaster::DeleteAllDBToFolderID",
                  error.CodeMeaning().c_str(), error.source.c_str(), error.description.c_str());
}

// A statement of a whole-folder change failed.
void LogTreeChangeError(const char* operation, const QueryText& query) {
  WriteServiceLog("[ERROR] (%s) ExecuteSQL Fail = %s", operation, query.DisplayText().c_str());
}

}  // namespace

int CDBMaster::GetFolderID(const std::string& folder_path, int32_t* folder_key) {
  const QueryText query = GetFolderIDQuery(db_type(), folder_path);
  std::unique_ptr<CRecordSet> rs = SelectDB(query.strText, query.params);
  if (!rs) return 0;
  if (rs->IsEOF()) return 1;  // no such folder: the key stays as the caller set it
  int32_t key = 0;
  if (!fnADOGetInt(rs.get(), "K_FolderID", &key)) {
    LogQueryReadError("CDBMaster::GetFolderID");
    return 0;
  }
  *folder_key = key;
  return 1;
}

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

int CDBMaster::UpdateDBFolderPath(const std::string& old_path, const std::string& new_path) {
  const QueryText query = UpdateDBFolderPathQuery(db_type(), old_path, new_path);
  if (!FolderChangesUseTransaction(db_type())) {
    if (!ExecuteSQL(query.strText, query.params)) {
      WriteServiceLog("(%s) [pDBConn->Execute] \r\n", "CDBMaster::UpdateDBFolderPath");
      return 0;
    }
    return 1;
  }
  std::shared_ptr<CDBConnection> conn = ConnectionOpen();
  if (!conn) return 0;  // nothing changed; ConnectionOpen has logged why
  if (!BeginTrans()) {
    LogUpdateTransactionError(query);
    return 0;
  }
  conn = ConnectionOpen();  // the one in the transaction: BeginTrans may have replaced a lost one
  if (!fnADOExecute(conn.get(), query.strText, query.params)) {
    RollbackTrans();
    WriteServiceLog("(%s) [pDBConn->Execute] \r\n", "CDBMaster::UpdateDBFolderPath");
    return 0;
  }
  if (!CommitTrans()) {
    LogUpdateTransactionError(query);
    RollbackTrans();
    return 0;
  }
  return 1;
}

int CDBMaster::DeleteAllDBToFolderID(int32_t folder_key) {
  const std::vector<QueryText> deletes = DeleteAllDBToFolderIDQueries(folder_key);
  if (!FolderChangesUseTransaction(db_type())) {
    for (const QueryText& query : deletes) {
      if (!ExecuteSQL(query.strText, query.params)) {
        WriteServiceLog("[ERROR] ExecuteSQL Fail DeleteAllDBToFolderID = %s",
                        query.DisplayText().c_str());
        return 0;
      }
    }
    return 1;
  }
  std::shared_ptr<CDBConnection> conn = ConnectionOpen();
  if (!conn) return 0;  // nothing changed; ConnectionOpen has logged why
  if (!BeginTrans()) {
    LogDeleteTransactionError();
    return 0;
  }
  conn = ConnectionOpen();  // the one in the transaction: BeginTrans may have replaced a lost one
  for (const QueryText& query : deletes) {
    if (!fnADOExecute(conn.get(), query.strText, query.params)) {
      RollbackTrans();
      WriteServiceLog("(%s) [pDBConn->Execute] Type ORACLE QUERY = %s \r\n",
                      "CDBMaster::DeleteAllDBToFolderID", query.DisplayText().c_str());
      return 0;
    }
  }
  if (!CommitTrans()) {
    LogDeleteTransactionError();
    RollbackTrans();
    return 0;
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
