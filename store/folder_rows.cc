#include "store/folder_rows.h"

#include <cstdint>
#include <set>
#include <vector>

#include "db/db_master.h"
#include "platform/file_system.h"
#include "store/home_directory.h"
#include "store/path_forms.h"

namespace strova {

namespace {

// The key of the first folder row stored under `key`; false when there is
// none or the look-up failed. GetFolderID leaves its output alone without a
// row, so two different starting values tell "no row" from a row that has
// the starting value as its key.
bool FindFolderRow(CDBMaster* db, const std::string& key, int32_t* folder_key) {
  int32_t low = INT32_MIN;
  if (db->GetFolderID(key, &low) != 1) return false;
  if (low != INT32_MIN) {
    *folder_key = low;
    return true;
  }
  int32_t high = INT32_MAX;
  if (db->GetFolderID(key, &high) != 1 || high == INT32_MAX) return false;
  *folder_key = high;
  return true;
}

}  // namespace

void DeleteFolderRows(const std::string& physical) {
  const std::string key = FolderKey(GetHomeDirectoryText(), physical);
  if (key.empty()) return;  // the home root keeps its rows
  CDBMaster db;
  // Each round deletes the first row the look-up returns; a key seen again
  // means its delete did not take, and the rest is left as it is.
  std::set<int32_t> deleted;
  int32_t folder_key = 0;
  while (FindFolderRow(&db, key, &folder_key)) {
    if (!deleted.insert(folder_key).second) return;
    if (db.DeleteAllDBToFolderID(folder_key) != 1) return;
  }
}

size_t StoredPrefixLength(const std::string& stored, const std::string& key) {
  const std::string folded = FoldCase(key);
  // A prefix that names a whole folder ends at the end of the text or at a
  // doubled separator.
  for (size_t end = stored.find("\\\\"); ; end = stored.find("\\\\", end + 1)) {
    size_t length = end == std::string::npos ? stored.size() : end;
    if (FoldCase(std::string_view(stored).substr(0, length)) == folded) return length;
    if (end == std::string::npos) return std::string::npos;
  }
}

void RenameFolderRows(const std::string& old_physical, const std::string& new_physical) {
  const std::string& home = GetHomeDirectoryText();
  const std::string old_key = FolderKey(home, old_physical);
  const std::string new_key = FolderKey(home, new_physical);
  // The home root never moves: its empty key would match every row.
  if (old_key.empty() || new_key.empty()) return;
  CDBMaster db;
  std::vector<std::string> paths;
  // A list cut short by an error still holds the paths read before it.
  db.GetSubFolderPathList(old_key, &paths);
  for (const std::string& stored : paths) {
    size_t length = StoredPrefixLength(stored, old_key);
    if (length == std::string::npos) continue;
    db.UpdateDBFolderPath(stored, new_key + stored.substr(length));
  }
}

}  // namespace strova
