// CDBPool: the process's connections, pooled by connection string, so that a
// database object made for one operation costs no connect. A leased connection
// is a shared reference; when the last reference goes it comes back here, is
// rolled back to autocommit if a transaction was left open, and is kept for the
// next lease. A broken connection is closed instead, and so are the idle ones
// of its connection string (they have most likely lost their server too).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/db_connection.h"

namespace strova {

class CDBPool {
 public:
  // The process-wide pool (never destroyed, so that references held by
  // process-wide objects stay valid until exit).
  static CDBPool& Instance();

  // An idle connection of `connection_string`, or a new one. Null with *error
  // set when connecting failed. Thread-safe.
  std::shared_ptr<CDBConnection> Acquire(const std::string& connection_string, DBError* error);

  // Closes the idle connections of one connection string.
  void DiscardIdle(const std::string& connection_string);

  // With pooling off, every lease connects and every return disconnects (for
  // measurements). On by default.
  void SetEnabled(bool enabled);

  size_t IdleCount(const std::string& connection_string);

  // How many idle connections of one connection string are kept (at least
  // the default): enough for every thread that may lease one at once.
  void SetMaxIdlePerString(size_t count);

 private:
  CDBPool() = default;
  void Return(CDBConnection* conn);

  static constexpr size_t kDefaultMaxIdlePerString = 32;

  // Held while a connection is opened.
  std::mutex m_csOpen;
  std::mutex m_mutex;
  bool m_bEnabled = true;
  size_t m_nMaxIdlePerString = kDefaultMaxIdlePerString;
  std::unordered_map<std::string, std::vector<std::unique_ptr<CDBConnection>>> m_idle;
};

}  // namespace strova
