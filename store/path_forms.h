// The text forms of a path in the shared tree and the conversions between
// them. A virtual path is what clients see ("/team/docs"); a physical path is
// the home directory text followed by '/' and each name as on disk
// ("<home>/" "/Team/Docs" with the usual home ending in '/'); a folder key is
// the form the folder rows of the database store ("\\Team\\Docs": the
// physical path without the home directory and trailing separators, each
// separator written as two backslashes; the home root is the empty text).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace strova {

// Replaces every "\" by "/" and collapses runs of "/" into one.
std::string NormaliseSlashes(std::string path);

// Removes trailing "/" characters.
void TrimTrailingSlashes(std::string* path);

// A path name with its surrounding dots removed, except ".." which stays as
// it is (a lone dot or a run of dots vanishes).
std::string TrimNameDots(const std::string& name);

// The next name of `path` from *pos on (0 for the first): the text up to the
// next `sep` with its dots trimmed, skipping names that end up empty. Moves
// *pos past it; false when no name is left.
bool NextPathName(std::string_view path, char sep, size_t* pos, std::string* name);

// Splits at `sep`, trims the dots of each name and drops empty names.
std::vector<std::string> SplitPathNames(const std::string& path, char sep);

// The physical path without the home directory text at its start (the whole
// path when it does not start with it).
std::string StripHomeDirectory(const std::string& home, const std::string& physical);

// The virtual path of a physical path: what follows the home directory text
// at its start, runs of slashes collapsed and no trailing slash; "/" for the
// home directory itself, with or without its trailing slash.
std::string VirtualPathOf(const std::string& home, const std::string& physical);

// The folder key of a physical folder path below `home`.
std::string FolderKey(const std::string& home, const std::string& physical);

// The physical path of a stored folder key below `home`.
std::string PhysicalPathOfFolderKey(const std::string& home, const std::string& key);

}  // namespace strova
