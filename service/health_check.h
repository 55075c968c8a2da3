// HealthCheck: what GET /health answers. Healthy while the command port
// listens, the data ports are bound and the database answers its cheapest
// statement within a second; otherwise one line saying what is wrong, and
// "stopping" from the moment the stop begins.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace strova {

class CCommandServer;
class CDataServerManager;
class DBCallThread;

// Runs the database's probe statement on a thread of its own and waits for
// it only until a deadline, so that a database that hangs holds up neither
// the caller nor the next check: while a probe given up on still runs, a
// check fails at once.
class DatabaseProbe {
 public:
  DatabaseProbe();
  // A probe still running is left to end on its thread, which then goes.
  ~DatabaseProbe();
  DatabaseProbe(const DatabaseProbe&) = delete;
  DatabaseProbe& operator=(const DatabaseProbe&) = delete;

  // Empty when the database answered within `limit`; otherwise why not.
  // Thread-safe; checks run one at a time.
  std::string Check(std::chrono::milliseconds limit);

 private:
  struct State;
  std::mutex m_mutex;
  std::shared_ptr<State> m_pState;
  std::unique_ptr<DBCallThread> m_pThread;
};

class HealthCheck {
 public:
  // Both must outlive this.
  HealthCheck(CCommandServer* server, CDataServerManager* data_servers)
      : m_pServer(server), m_pDataServers(data_servers) {}

  // The stop has begun: every later check answers "stopping".
  void SetStopping() { m_bStopping = true; }
  // Empty when healthy; otherwise the reason, one line. Any thread.
  std::string Problem();

 private:
  CCommandServer* const m_pServer;
  CDataServerManager* const m_pDataServers;
  std::atomic<bool> m_bStopping{false};
  DatabaseProbe m_Database;
};

}  // namespace strova
