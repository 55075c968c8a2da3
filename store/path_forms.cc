/*
 * Converts paths between their virtual, physical and folder key forms by text alone, without
 * looking at the disk or the database and without keeping state. Splitting is built on
 * NextPathName, which carries its position in the caller's variable; the folder key is built on
 * StripHomeDirectory, and PhysicalPathOfFolderKey leads back from it.
 */
#include "store/path_forms.h"

namespace strova {

std::string NormaliseSlashes(std::string path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\\') c = '/';
    // Compares with the output, after backslashes were turned, so a mixed run such as "a\/b" also
    // collapses to "a/b".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

void TrimTrailingSlashes(std::string* path) {
  while (!path->empty() && path->back() == '/') path->pop_back();
}

std::string TrimNameDots(const std::string& name) {
  // Without this exception ".." would vanish like "..."; other names lose only their outer dots,
  // so "..a.b." becomes "a.b".
  if (name == "..") return name;
  size_t begin = name.find_first_not_of('.');
  if (begin == std::string::npos) return std::string();
  size_t end = name.find_last_not_of('.');
  return name.substr(begin, end - begin + 1);
}

bool NextPathName(std::string_view path, char sep, size_t* pos, std::string* name) {
  // For "a" the first call leaves *pos at 2, beyond the size of 1, and that is how the next call
  // knows that no name is left.
  while (*pos <= path.size()) {
    size_t end = path.find(sep, *pos);
    if (end == std::string_view::npos) end = path.size();
    *name = TrimNameDots(std::string(path.substr(*pos, end - *pos)));
    *pos = end + 1;
    if (!name->empty()) return true;
  }
  return false;
}

std::vector<std::string> SplitPathNames(const std::string& path, char sep) {
  std::vector<std::string> names;
  size_t pos = 0;
  std::string name;
  while (NextPathName(path, sep, &pos, &name)) names.push_back(name);
  return names;
}

std::string StripHomeDirectory(const std::string& home, const std::string& physical) {
  if (!home.empty() && physical.compare(0, home.size(), home) == 0) {
    return physical.substr(home.size());
  }
  return physical;
}

std::string VirtualPathOf(const std::string& home, const std::string& physical) {
  std::string root = home;
  std::string path = physical;
  // Both texts end in a slash before they are compared, so home "/srv" matches "/srv/Team" but not
  // "/srv2/Team".
  if (root.empty() || root.back() != '/') root += '/';
  if (path.empty() || path.back() != '/') path += '/';
  if (path == root) return "/";
  // Only the home directory at the start is replaced: on Linux its text may
  // also occur inside a name further down.
  if (path.compare(0, root.size(), root) == 0) path = "/" + path.substr(root.size());
  path = NormaliseSlashes(std::move(path));
  TrimTrailingSlashes(&path);
  return path.empty() ? "/" : path;
}

std::string FolderKey(const std::string& home, const std::string& physical) {
  // With home "/srv/", the path "/srv//Team/" leaves "/Team/", is trimmed to "/Team", and gets two
  // backslashes in place of its slash.
  std::string rest = StripHomeDirectory(home, physical);
  TrimTrailingSlashes(&rest);
  std::string key;
  for (char c : rest) {
    if (c == '/') {
      key += "\\\\";
    } else {
      key.push_back(c);
    }
  }
  return key;
}

std::string PhysicalPathOfFolderKey(const std::string& home, const std::string& key) {
  std::string rest;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '\\') {
      rest.push_back('/');
      // A pair of backslashes gives one slash, and so does a lone one; three in a row give two.
      if (i + 1 < key.size() && key[i + 1] == '\\') ++i;
    } else {
      rest.push_back(key[i]);
    }
  }
  return home + rest;
}

}  // namespace strova
