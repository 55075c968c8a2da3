// SessionClient: the client and data path that a data session's hold names,
// for one step of the session's transfer, with the client's transfer locked
// for that step so that the command side cannot close or replace its file,
// or delete the path, meanwhile. Empty when the session holds no client or
// path, or its id has ended (the client logged out, its data session was
// reset, or another connection took its slot): the command side ends a hold
// under the same lock, so it cannot end during the step.
#pragma once

#include <optional>

#include "store/transfer.h"

namespace strova {

class CDataServerPath;
class CLIENT_DATA;
class SessionHold;

class SessionClient {
 public:
  explicit SessionClient(const SessionHold* hold);
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  explicit operator bool() const { return m_pClient != nullptr; }
  CLIENT_DATA* client() const { return m_pClient; }
  // The data path the session's id belongs to.
  CDataServerPath* path() const { return m_pPath; }
  // The client's transfer, locked for this step.
  Transfer::Lock* transfer() { return &*m_Transfer; }

 private:
  CLIENT_DATA* m_pClient = nullptr;
  CDataServerPath* m_pPath = nullptr;
  std::optional<Transfer::Lock> m_Transfer;
};

}  // namespace strova
