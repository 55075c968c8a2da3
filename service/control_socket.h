// ControlSocket: the administrator's door into the running service, a Unix
// stream socket in the instance directory (mode 0600) served by one thread.
// One request line per connection: "WHO" answers one tab-separated line per
// connection (slot, member id or "-", peer, since as seconds of the epoch,
// current directory with its control characters escaped, running transfer
// as "RETR" or "STOR" or "-", its position, size and bytes a second) and an
// empty line; "KICK <slot>" or "KICK <member id>" closes the matching
// connections and answers "OK n" or "ERR reason". Only the service's own user
// and root are served.
#pragma once

#include <string>
#include <thread>

#include "platform/scoped_fd.h"

namespace strova {

class CCommandServer;

class ControlSocket {
 public:
  ControlSocket() = default;
  ~ControlSocket() { Stop(); }
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Binds path (replacing a stale socket file there) and starts serving
  // server's connections. False, with *error, when it cannot be bound.
  bool Start(const std::string& path, CCommandServer* server, std::string* error);
  // Ends the thread and removes the socket file. Idempotent.
  void Stop();

  // The answer to one request line (without its newline).
  static std::string Answer(CCommandServer* server, const std::string& request);

 private:
  void Serve();
  void ServeOne(int fd);

  std::string m_strPath;
  CCommandServer* m_pServer = nullptr;
  ScopedFd m_Listen;
  // Written once by Stop: wakes the thread's poll.
  ScopedFd m_WakeRead;
  ScopedFd m_WakeWrite;
  std::thread m_Thread;
};

}  // namespace strova
