#include "store/authority_tree.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "db/query_text.h"
#include "store/authority_walk.h"

namespace strova {

AuthorityTree::AuthorityTree(std::vector<FolderAuthorityRow> user,
                             std::vector<FolderAuthorityRow> group)
    : m_user(std::move(user)), m_group(std::move(group)), m_nodes(1) {
  for (size_t i = 0; i < m_user.size(); ++i) {
    size_t node = 0;
    if (NodeOfKey(m_user[i].strFolderKey, &node)) m_nodes[node].user.push_back(i);
  }
  for (size_t i = 0; i < m_group.size(); ++i) {
    size_t node = 0;
    if (NodeOfKey(m_group[i].strFolderKey, &node)) m_nodes[node].group.push_back(i);
  }
}

bool AuthorityTree::NodeOfKey(const std::string& key, size_t* index) {
  const std::string_view separator = kRootFolderPath;
  std::string_view rest = key;
  if (rest.substr(0, separator.size()) != separator) return false;
  size_t node = 0;
  if (rest.size() > separator.size()) {
    rest.remove_prefix(separator.size());
    // Every name is followed by a separator or the end: "\\Team\\Docs".
    for (;;) {
      const size_t end = rest.find(separator);
      const std::string_view name = rest.substr(0, end);
      if (name.empty() || name.find('\\') != std::string_view::npos) return false;
      auto [it, added] = m_nodes[node].children.try_emplace(std::string(name), m_nodes.size());
      node = it->second;
      if (added) m_nodes.emplace_back();  // after the last use of `it`: it may move the maps
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + separator.size());
    }
  }
  *index = node;
  return true;
}

std::vector<AuthorityEntry> AuthorityTree::EntriesAt(const std::vector<FolderAuthorityRow>& rows,
                                                     std::vector<size_t> indices) {
  std::sort(indices.begin(), indices.end());
  std::vector<AuthorityEntry> entries;
  entries.reserve(indices.size());
  for (size_t i : indices) entries.push_back(rows[i].entry);
  return entries;
}

int32_t AuthorityTree::AuthorityAt(const std::vector<std::string>& names) const {
  const Node* node = &m_nodes[0];
  std::vector<size_t> user = node->user;
  std::vector<size_t> group = node->group;
  for (const std::string& name : names) {
    auto it = node->children.find(name);
    if (it == node->children.end()) break;  // no rows further down
    node = &m_nodes[it->second];
    user.insert(user.end(), node->user.begin(), node->user.end());
    group.insert(group.end(), node->group.begin(), node->group.end());
  }
  return CombineFolderAuthority(EntriesAt(m_user, std::move(user)),
                                EntriesAt(m_group, std::move(group)));
}

}  // namespace strova
