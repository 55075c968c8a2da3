#include "db/db_pool.h"

#include <sqlite3.h>

#include <algorithm>

namespace strova {

CDBPool& CDBPool::Instance() {
  static CDBPool* pool = new CDBPool();
  return *pool;
}

namespace {

// The SQLite library the driver loads counts every allocation under one
// process-wide lock unless told not to before its first use; with many
// threads on the embedded database that lock is what they would wait for.
void ConfigureSqliteOnce() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

std::shared_ptr<CDBConnection> CDBPool::Acquire(const std::string& connection_string,
                                                DBError* error) {
  ConfigureSqliteOnce();
  std::unique_ptr<CDBConnection> conn;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_idle.find(connection_string);
    if (it != m_idle.end() && !it->second.empty()) {
      conn = std::move(it->second.back());
      it->second.pop_back();
    }
  }
  if (!conn) {
    // Drivers may set the process's locale while they connect (psqlODBC
    // does, through libpq), which two threads must not do at once.
    std::lock_guard<std::mutex> opening(m_csOpen);
    conn = CDBConnection::Open(connection_string, error);
  }
  if (!conn) return nullptr;
  return std::shared_ptr<CDBConnection>(conn.release(),
                                        [](CDBConnection* c) { Instance().Return(c); });
}

void CDBPool::Return(CDBConnection* raw) {
  std::unique_ptr<CDBConnection> conn(raw);
  bool keep = conn->ResetForReuse();
  std::vector<std::unique_ptr<CDBConnection>> stale;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& idle = m_idle[conn->connection_string()];
    if (!keep) {
      stale.swap(idle);
    } else if (m_bEnabled && idle.size() < m_nMaxIdlePerString) {
      idle.push_back(std::move(conn));
    }
  }
  // Disconnects happen outside the lock: they may wait for the server. A
  // connection whose call was given up on goes once that call has returned.
  CDBConnection::Close(std::move(conn), std::move(stale));
}

void CDBPool::DiscardIdle(const std::string& connection_string) {
  // Declared before the lock, so it is destroyed after the unlock and the disconnects hold up no
  // other caller.
  std::vector<std::unique_ptr<CDBConnection>> stale;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_idle.find(connection_string);
  if (it != m_idle.end()) stale.swap(it->second);
}

void CDBPool::SetEnabled(bool enabled) {
  // Connections still on lease are not touched here; Return checks the flag when they come back.
  std::vector<std::unique_ptr<CDBConnection>> stale;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bEnabled = enabled;
  if (!enabled) {
    for (auto& [name, idle] : m_idle) {
      for (auto& c : idle) stale.push_back(std::move(c));
    }
    m_idle.clear();
  }
}

void CDBPool::SetMaxIdlePerString(size_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nMaxIdlePerString = std::max(count, kDefaultMaxIdlePerString);
}

size_t CDBPool::IdleCount(const std::string& connection_string) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_idle.find(connection_string);
  return it == m_idle.end() ? 0 : it->second.size();
}

}  // namespace strova
