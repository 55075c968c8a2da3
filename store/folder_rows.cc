#include "store/folder_rows.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "db/db_master.h"
#include "db/db_transaction.h"
#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "platform/file_system.h"
#include "store/directory_tree.h"
#include "store/folder_change_journal.h"
#include "store/home_directory.h"
#include "store/path_forms.h"

namespace strova {
namespace {

// Whether the exact path names an entry: the journal's paths are as on disk,
// so a change of case tells its two names apart.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The hidden name a folder is moved aside to before its tree is removed: in
// the same folder, so that the move is one rename on one file system, and
// hidden, so that no listing shows it.
std::string AsideName(const std::string& physical) {
  char name[64];
  snprintf(name, sizeof name, ".strova2d-deleting-%llx",
           static_cast<unsigned long long>(
               std::chrono::system_clock::now().time_since_epoch().count()));
  return physical.substr(0, physical.rfind('/') + 1) + name;
}

// The rows of a change, in one transaction on `db`.
bool ChangeRows(CDBMaster* db, const FolderChange& change) {
  switch (change.kind) {
    case FolderChange::Kind::kMove:
      return db->MoveFolderTreeRows(change.key, change.new_key) == 1;
    case FolderChange::Kind::kRemove:
      return db->DeleteFolderTreeRows(change.key, false) == 1;
    case FolderChange::Kind::kDeleteTree:
      return db->DeleteFolderTreeRows(change.key, true) == 1;
  }
  return false;
}

// A failed commit whose disk change could not be undone: the record stays for
// the next start, which makes the rows follow the disk.
void LogUndoFailure(const FolderChange& change) {
  WriteServiceLog(kLogFolderChangeNotUndone, "FolderRows", LogText(change.folder).c_str());
}

// Removes the moved-aside tree of a tree removal whose rows are gone. When it
// cannot be removed whole, the record is replaced by one that only removes
// what is left, so that a later start never deletes rows again.
void RemoveAsideTree(const std::string& record, const FolderChange& change) {
  if (!Exists(change.target) || DeleteDirectoryTree(change.target) == 1) {
    RemoveFolderChangeRecord(record);
    return;
  }
  WriteServiceLog(kLogRemovedFolderRemains, "FolderRows", LogText(change.target).c_str());
  if (change.folder.empty()) return;
  FolderChange leftover;
  leftover.kind = FolderChange::Kind::kDeleteTree;
  leftover.target = change.target;
  if (!WriteFolderChangeRecord(leftover).empty()) RemoveFolderChangeRecord(record);
}

// Runs `disk_change`, the disk side of `change`, inside the transaction of
// its rows: rows changed, record written, disk changed, commit. `undo` puts
// the disk back when the commit fails. The disk change's error, or
// kFsGenericFailure when the rows, the record or the commit failed; on
// success *record is the record, still to be removed by the caller.
int ChangeWithRows(const FolderChange& change, const std::function<int()>& disk_change,
                   const std::function<int()>& undo, std::string* record) {
  CDBMaster db;
  DBTransaction transaction(&db);
  if (!transaction.ok() || !ChangeRows(&db, change)) return kFsGenericFailure;
  *record = WriteFolderChangeRecord(change);
  if (record->empty()) return kFsGenericFailure;
  int err = disk_change();
  if (err != kFsSuccess) {
    RemoveFolderChangeRecord(*record);
    return err;
  }
  SyncParentDirectory(change.folder);
  if (!change.target.empty()) SyncParentDirectory(change.target);
  if (!transaction.Commit()) {
    if (undo() == kFsSuccess) {
      RemoveFolderChangeRecord(*record);
    } else {
      LogUndoFailure(change);
    }
    return kFsGenericFailure;
  }
  return kFsSuccess;
}

}  // namespace

bool MoveFolder(const std::string& from, const std::string& to) {
  const std::string& home = GetHomeDirectoryText();
  FolderChange change;
  change.kind = FolderChange::Kind::kMove;
  change.folder = from;
  change.target = to;
  change.key = FolderKey(home, from);
  change.new_key = FolderKey(home, to);
  // The home root never moves: its empty key would match every row.
  if (change.key.empty() || change.new_key.empty()) return false;
  FileSystem* fs = GetHomeFileSystem();
  std::string record;
  int err = ChangeWithRows(
      change, [&] { return fs->Rename(from, to); }, [&] { return fs->Rename(to, from); }, &record);
  if (err != kFsSuccess) return false;
  RemoveFolderChangeRecord(record);
  return true;
}

int RemoveFolder(const std::string& physical) {
  FolderChange change;
  change.kind = FolderChange::Kind::kRemove;
  change.folder = physical;
  change.key = FolderKey(GetHomeDirectoryText(), physical);
  if (change.key.empty()) return kFsAccessDenied;  // the home root keeps its rows
  FileSystem* fs = GetHomeFileSystem();
  std::string record;
  int err = ChangeWithRows(
      change, [&] { return fs->RemoveDirectory(physical); },
      [&] { return fs->CreateDirectory(physical); }, &record);
  if (err == kFsSuccess) RemoveFolderChangeRecord(record);
  return err;
}

int RemoveFolderTree(const std::string& physical) {
  FileSystem* fs = GetHomeFileSystem();
  FileEntry entry;
  if (physical.empty() || fs == nullptr || fs->GetEntry(physical, &entry) != kFsSuccess) return 0;
  if (entry.type != EntryType::kDirectory) return fs->DeleteFile(physical) == kFsSuccess ? 1 : 0;
  FolderChange change;
  change.kind = FolderChange::Kind::kDeleteTree;
  change.folder = physical;
  change.target = AsideName(physical);
  change.key = FolderKey(GetHomeDirectoryText(), physical);
  if (change.key.empty()) return 0;
  std::string record;
  int err = ChangeWithRows(
      change, [&] { return fs->Rename(physical, change.target); },
      [&] { return fs->Rename(change.target, physical); }, &record);
  if (err != kFsSuccess) return 0;
  RemoveAsideTree(record, change);
  return 1;
}

namespace {

// The rows of a change that reached the disk, made to follow it.
bool RepairRows(const FolderChange& change) {
  CDBMaster db;
  DBTransaction transaction(&db);
  if (transaction.ok() && ChangeRows(&db, change) && transaction.Commit()) return true;
  WriteServiceLog(kLogFolderRowsNotChanged, "RepairFolderChanges", LogText(change.folder).c_str());
  return false;
}

// Repairs one change of the journal and removes its record when done.
void RepairChange(const std::string& record, const FolderChange& change) {
  const char* name = "RepairFolderChanges";
  const bool folder_there = !change.folder.empty() && Exists(change.folder);
  const bool target_there = !change.target.empty() && Exists(change.target);
  switch (change.kind) {
    case FolderChange::Kind::kMove:
      // The rename comes before the commit, so a folder still at its old
      // name was never committed either: the rows are as they were.
      if (folder_there == target_there) {
        WriteServiceLog(kLogFolderMoveFoundTwice,
                        name, folder_there ? "its folder" : "no folder",
                        LogText(change.folder).c_str(), LogText(change.target).c_str());
      } else if (target_there) {
        if (!RepairRows(change)) return;
        WriteServiceLog(kLogFolderMoveCompleted, name, LogText(change.folder).c_str(),
                        LogText(change.target).c_str());
      } else {
        WriteServiceLog(kLogFolderMoveNotOnDisk, name, LogText(change.folder).c_str());
      }
      RemoveFolderChangeRecord(record);
      return;
    case FolderChange::Kind::kRemove:
      if (!folder_there) {
        if (!RepairRows(change)) return;
        WriteServiceLog(kLogFolderRemovalCompleted, name, LogText(change.folder).c_str());
      }
      RemoveFolderChangeRecord(record);
      return;
    case FolderChange::Kind::kDeleteTree:
      // The folder is moved aside before the commit and removed after it: a
      // folder that is gone from its name loses its rows.
      if (!change.folder.empty()) {
        if (folder_there) {
          WriteServiceLog(kLogFolderTreeRemovalNotOnDisk, name, LogText(change.folder).c_str());
        } else {
          if (!RepairRows(change)) return;
          WriteServiceLog(kLogFolderTreeRemovalCompleted, name, LogText(change.folder).c_str());
        }
      }
      // A moved-aside tree is removed even when a folder of the old name has
      // been made since: it is no longer part of the shared tree.
      RemoveAsideTree(record, change);
      return;
  }
}

}  // namespace

void RepairFolderChanges() {
  for (const auto& [record, change] : ReadFolderChangeRecords()) RepairChange(record, change);
}

}  // namespace strova
