// SessionClient: the client that a data session's id names, found afresh for
// one step of the session's transfer, with the client's transfer locked for
// that step so that the command side cannot close or replace its file
// meanwhile. Empty when no connected client holds the id any more (it logged
// out, its data session was reset, or another connection took its slot).
#pragma once

#include <optional>
#include <string>

#include "store/transfer.h"

namespace strova {

class CCommandServer;
class CLIENT_DATA;

class SessionClient {
 public:
  SessionClient(CCommandServer* server, const std::string& session_id);
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  explicit operator bool() const { return m_pClient != nullptr; }
  CLIENT_DATA* client() const { return m_pClient; }
  // The client's transfer, locked for this step.
  Transfer::Lock* transfer() { return &*m_Transfer; }

 private:
  CLIENT_DATA* m_pClient = nullptr;
  std::optional<Transfer::Lock> m_Transfer;
};

}  // namespace strova
