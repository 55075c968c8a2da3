// SessionClient: the client that a data session's id names, found afresh for
// one step of the session's transfer, with the client's transfer file locked
// for that step so that the command side cannot close or replace the file
// meanwhile. Empty when no connected client holds the id any more (it logged
// out, its data session was reset, or another connection took its slot).
#pragma once

#include <mutex>
#include <string>

namespace strova {

class CCommandServer;
class CDirectoryManager;
class CLIENT_DATA;

class SessionClient {
 public:
  SessionClient(CCommandServer* server, const std::string& session_id);
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  explicit operator bool() const { return m_pClient != nullptr; }
  CLIENT_DATA* client() const { return m_pClient; }
  // The client's directory manager: the transfer file and its counters.
  CDirectoryManager* files() const;

 private:
  CLIENT_DATA* m_pClient = nullptr;
  std::unique_lock<std::recursive_mutex> m_FileLock;
};

}  // namespace strova
