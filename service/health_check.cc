#include "service/health_check.h"

#include "db/call_thread.h"
#include "db/db_master.h"
#include "db/db_pool.h"
#include "ftp/command_server.h"
#include "ftp/server_settings.h"
#include "transfer/data_server_manager.h"

namespace strova {
namespace {

constexpr std::chrono::milliseconds kDatabaseLimit{1000};
constexpr char kNoAnswer[] = "the database does not answer within 1 s";

}  // namespace

// Shared with the probe thread, which may outlive the probe.
struct DatabaseProbe::State {
  std::atomic<bool> running{false};  // a probe runs on the thread
  // Read on the probe thread at its first call: the database settings.
  std::unique_ptr<CDBMaster> database;
  std::string error;  // of the last probe that returned, when it failed
};

DatabaseProbe::DatabaseProbe() : m_pState(std::make_shared<State>()), m_pThread(std::make_unique<DBCallThread>()) {}

DatabaseProbe::~DatabaseProbe() {
  if (!m_pState->running) return;
  DBCallThread* thread = m_pThread.release();
  thread->RunAfterCall([thread] { delete thread; });
}

std::string DatabaseProbe::Check(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pState->running) return kNoAnswer;
  m_pState->running = true;
  auto answered = std::make_shared<bool>(false);
  // Straight on a pooled connection: a database that is away fails each
  // check without a line in the service log.
  const bool returned = m_pThread->Run(
      [state = m_pState, answered] {
        if (!state->database) state->database = std::make_unique<CDBMaster>();
        DBError error;
        std::shared_ptr<CDBConnection> connection =
            CDBPool::Instance().Acquire(state->database->connection_string(), &error);
        *answered = connection != nullptr &&
                    connection->Select(state->database->dialect().probe, {}, &error) != nullptr;
        // The code alone: a driver's text may name the server.
        state->error = *answered ? std::string() : error.CodeText() + " (" + error.CodeMeaning() + ")";
        state->running = false;
      },
      std::chrono::steady_clock::now() + limit);
  if (!returned) return kNoAnswer;
  if (*answered) return std::string();
  return "the database fails: " + m_pState->error;
}

std::string HealthCheck::Problem() {
  if (m_bStopping) return "stopping";
  if (!m_pServer->listening()) return "the command port does not listen";
  if (!m_pServer->settings().IsClassicDataMode()) {
    const std::string data = m_pDataServers->ListenProblem();
    if (!data.empty()) return data;
  }
  return m_Database.Check(kDatabaseLimit);
}

}  // namespace strova
