// Making and removing whole directory trees below the home directory, for
// MKD (missing levels are made too) and DLD (a folder with everything below
// it, once its folder rows are gone: store/folder_rows.h).
#pragma once

#include <string>

namespace strova {

// Creates every missing level of the physical directory path below the home
// directory (levels that exist are skipped), then the path itself. 1 when that
// last creation succeeded, 0 otherwise.
int MakeDirectoryTree(const std::string& physical);

// Removes the entry at the physical path: a file is deleted; a directory is
// emptied deepest first (hidden and system entries included), each folder
// removed. 1 when everything was removed, 0 at the first failure, which stops the removal there: what was
// removed stays removed. 0 for an empty or missing path.
int DeleteDirectoryTree(const std::string& physical);

}  // namespace strova
