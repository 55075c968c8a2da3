// Completion of remote names in the shell: the names in the directory part
// of the word typed so far that begin with its last part. Each directory is
// listed once and kept until Forget (after any command, which may have
// changed the tree).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "client/client_session.h"
#include "client/listing_view.h"

namespace strova {

class CRemoteCompleter {
 public:
  explicit CRemoteCompleter(CClientSession* session) : m_pSession(session) {}

  // The completions of `word` (unescaped): the directory part followed by
  // each matching name, directories with a trailing "/". Names compare
  // without regard to ASCII case, as the server compares them.
  std::vector<std::string> Complete(const std::string& word);
  void Forget() { m_listings.clear(); }

 private:
  CClientSession* m_pSession;
  std::map<std::string, std::vector<ListingEntry>> m_listings;
};

}  // namespace strova
