// FuzzTree: the fixture of the fuzz targets that resolve paths and run
// commands: an instance directory with its embedded SQLite database, a home
// directory below which member 7 has "W" on the root, "D" on Team, "R" on
// ReadOnly and "X" on Secret, links from the home directory to a folder
// outside it, and that outside folder. Rebuild puts everything back as it
// was; GuardedIntact tells whether the parts no command of member 7 may
// change (the outside folder, Secret, ReadOnly) are as built.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tests/store/test_tree.h"

namespace strova {

class FuzzTree {
 public:
  static constexpr int32_t kMember = 7;

  // Builds the tree and the rows, and serves the home directory.
  FuzzTree();

  // The home directory text, ending in '/'.
  const std::string& home() const { return m_strHome; }
  const std::string& root() const { return m_tree.path(); }

  // Rebuilds the home directory and the folder and authority rows.
  void Rebuild();

  // True when the outside folder, Secret and ReadOnly hold exactly what
  // Rebuild made; names what differs on stderr otherwise.
  bool GuardedIntact() const;

 private:
  // Every entry below the guarded folders: relative path -> content, or
  // "<dir>" / "<link:target>".
  std::map<std::string, std::string> Guarded() const;

  TestTree m_tree;
  std::string m_strHome;
  std::map<std::string, std::string> m_Built;
};

}  // namespace strova
