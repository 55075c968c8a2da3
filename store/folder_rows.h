// Keeps the folder rows of the database in step with the disk when folders are
// removed or moved: a folder's authorities are keyed by its path, so a folder
// that goes must take its rows along, and a folder that moves must carry them
// to its new path. Disk first, rows after: the callers change the rows only
// when the disk change succeeded. Database errors are logged by the queries
// and otherwise ignored.
#pragma once

#include <string>

namespace strova {

// Deletes the folder row of the physical folder path, with its authority
// rows: every row stored under that path, when rows differing only in letter
// case stand for the same folder.
void DeleteFolderRows(const std::string& physical);

// Rewrites the stored path of the folder `old_physical` and of every folder
// below it to lie below `new_physical`. Stored paths compare without regard
// to letter case, as the database and the file system compare names; folders
// whose names merely begin with the same letters are left alone.
void RenameFolderRows(const std::string& old_physical, const std::string& new_physical);

// The length of the part of the stored path `stored` that names the folder
// `key` or an ancestor equal to it (without regard to case): `key` itself or
// `key` followed by the doubled separator. std::string::npos when `stored` is
// neither `key` nor below it.
size_t StoredPrefixLength(const std::string& stored, const std::string& key);

}  // namespace strova
