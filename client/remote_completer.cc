/*
 * Completes a remote name by splitting the word at its last slash, taking the directory's entries
 * from the cache or the server, and filtering them by prefix.
 */
#include "client/remote_completer.h"

#include <strings.h>

#include "client/remote_commands.h"

namespace strova {

std::vector<std::string> CRemoteCompleter::Complete(const std::string& word) {
  const size_t slash = word.rfind('/');
  // "Team/Re" splits into "Team/" and "Re"; without a slash the directory is empty, meaning the
  // current one.
  const std::string dir = slash == std::string::npos ? "" : word.substr(0, slash + 1);
  const std::string prefix = slash == std::string::npos ? word : word.substr(slash + 1);
  auto found = m_listings.find(dir);
  if (found == m_listings.end()) {
    std::vector<ListingEntry> entries;
    // A failed listing is not cached, so the next attempt asks again.
    if (!ReadRemoteEntries(m_pSession, dir, &entries)) return {};
    found = m_listings.emplace(dir, std::move(entries)).first;
  }
  std::vector<std::string> out;
  for (const ListingEntry& entry : found->second) {
    if (entry.name.size() >= prefix.size() &&
        strncasecmp(entry.name.c_str(), prefix.c_str(), prefix.size()) == 0) {
      out.push_back(dir + entry.name + (entry.directory ? "/" : ""));
    }
  }
  return out;
}

}  // namespace strova
