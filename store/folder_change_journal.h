// The journal of folder changes under way: a record on disk for each change
// of a folder that touches both the disk and the folder rows, written and
// synced before the disk is touched and removed when both sides agree again.
// A record still there at the next start tells the start-up repair what to
// finish or undo (store/folder_change.h). The records lie in the directory
// FolderChanges/ of the instance directory, one file each.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace strova {

// One change as its record holds it.
struct FolderChange {
  enum class Kind {
    kMove,        // `folder` renamed to `target`, its rows and its subtree's with it
    kRemove,      // the empty `folder` removed, the rows stored under its path deleted
    kDeleteTree,  // `folder` moved aside to `target`, the rows of its subtree deleted,
                  // then `target` removed; an empty `folder` leaves only `target`
                  // to remove
  };
  Kind kind = Kind::kMove;
  std::string folder;   // physical path
  std::string target;   // physical path; empty for kRemove
  std::string key;      // folder key of `folder`
  std::string new_key;  // folder key of `target` (kMove)
};

// Writes a new record of `change`, synced with its directory. The record's
// path, or empty (logged) when it could not be written.
std::string WriteFolderChangeRecord(const FolderChange& change);

// Removes a record once its change is complete or undone.
void RemoveFolderChangeRecord(const std::string& record);

// The records of the journal, oldest first, with their paths. A record that
// cannot be read is logged and left out (and left on disk). Partial records
// of an interrupted write are removed.
std::vector<std::pair<std::string, FolderChange>> ReadFolderChangeRecords();

// Syncs the directory that holds `path`, so that a rename or removal in it is
// on disk before the commit that relies on it.
void SyncParentDirectory(const std::string& path);

// The record's text and back (for the journal and its tests).
std::string FolderChangeText(const FolderChange& change);
bool ParseFolderChange(const std::string& text, FolderChange* change);

}  // namespace strova
