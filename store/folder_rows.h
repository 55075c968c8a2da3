// Keeps the folder rows of the database in step with the disk when folders are
// removed or moved: a folder's authorities are keyed by its path, so a folder
// that goes must take its rows along, and a folder that moves must carry them
// to its new path. Disk and rows change together or not at all: the rows
// change in a transaction, the disk changes while it is open, and the commit
// follows; a failed disk change rolls the rows back, a failed commit undoes
// the disk change. A record in the folder change journal, synced before the
// disk is touched, lets the next start finish or undo a change that a crash
// cut off (RepairFolderChanges). Stored paths compare without regard to
// letter case, by the database's rule; folders whose names merely begin with
// the same letters are left alone. The home directory itself never moves and
// keeps its rows.
#pragma once

#include <string>

namespace strova {

// Renames the folder `from` to `to` (physical paths; a change of case only is
// a rename too), with the rows of the folder and of every folder below it.
// False when nothing changed: the rows could not be changed or the rename
// failed.
bool MoveFolder(const std::string& from, const std::string& to);

// Removes the empty folder at `physical` with the rows stored under its path.
// kFsSuccess, or what stopped it with nothing changed: the removal's error
// (kFsDirNotEmpty for a folder that is not empty), kFsGenericFailure when the
// rows could not be changed.
int RemoveFolder(const std::string& physical);

// Removes the folder at `physical` with everything below it and the rows of
// it and of every folder below it: the folder is moved aside to a hidden name
// first, then the rows go, then the moved tree is removed. 1 when the folder
// and its rows are gone, 0 when nothing changed. A moved tree that cannot be
// removed whole (a link in it, a file that cannot be deleted) is no longer in
// the shared tree; what is left of it is logged and removed at the next start.
// A file at `physical` is deleted (it has no rows).
int RemoveFolderTree(const std::string& physical);

// At start, before any client is served: finishes or undoes every change the
// journal holds so that disk and rows agree (a move whose rename reached the
// disk gets its rows; one whose rename did not keeps the old rows; a removed
// folder loses its rows; a moved-aside tree is removed) and removes the
// records. Each step is logged.
void RepairFolderChanges();

}  // namespace strova
