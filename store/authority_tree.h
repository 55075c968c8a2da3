// AuthorityTree: the authority rows of a whole folder tree, read at once and
// arranged by folder, so that the effective authority of every folder in it
// comes from a walk down its names instead of queries of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/folder_authority.h"

namespace strova {

class AuthorityTree {
 public:
  // The member's own rows and its groups' rows, each list in the order of
  // the path lists (CDBMaster::GetUserTreeAuthList), every row on the folder
  // its key names. A key that no folder's names can spell (an empty name, a
  // backslash inside a name) names no folder a check reaches: its rows are
  // left out.
  AuthorityTree(std::vector<FolderAuthorityRow> user, std::vector<FolderAuthorityRow> group);

  // What GetFolderAuthority gives for the folder reached by `names` (folded
  // like the keys, top first; empty for the root), when the rows given are
  // all the rows on the folders along it: the rows on the root and on each
  // folder down to it, in the order of the path lists, combined by
  // CombineFolderAuthority.
  int32_t AuthorityAt(const std::vector<std::string>& names) const;

 private:
  struct Node {
    std::vector<size_t> user;   // indices into m_user
    std::vector<size_t> group;  // indices into m_group
    std::unordered_map<std::string, size_t> children;  // name to index in m_nodes
  };

  // The node of the folder that `key` names, made with the nodes above it if
  // need be; false when the key names no folder.
  bool NodeOfKey(const std::string& key, size_t* index);
  // The entries of `rows` at `indices` (ascending), in that order.
  static std::vector<AuthorityEntry> EntriesAt(const std::vector<FolderAuthorityRow>& rows,
                                               std::vector<size_t> indices);

  const std::vector<FolderAuthorityRow> m_user;
  const std::vector<FolderAuthorityRow> m_group;
  std::vector<Node> m_nodes;  // the root first
};

}  // namespace strova
