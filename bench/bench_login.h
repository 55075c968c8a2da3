// Pieces the login benchmarks share: a PostgreSQL schema of their own and one
// whole login of the benchmark member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/db_dialect.h"
#include "tests/e2e/test_server.h"

namespace strova::bench {

// The reply to the benchmark member's PASS.
inline constexpr char kBenchLoggedIn[] = "230 User successfully logged in. (\"/\" : W)";

// A schema of its own on the PostgreSQL server, dropped again when the object
// goes away; the connection string reaches it through the search path.
class PostgresSchema {
 public:
  // base: the server's connection string; name_prefix: the schema's name
  // before the process id.
  PostgresSchema(std::string base, const std::string& name_prefix);
  ~PostgresSchema();
  PostgresSchema(const PostgresSchema&) = delete;
  PostgresSchema& operator=(const PostgresSchema&) = delete;

  bool created() const { return m_bCreated; }
  // The connection string with the search path set; `base` replaces the
  // server's (another route to the same server) when not empty.
  std::string ConnectionString(const std::string& base = "") const;

 private:
  std::string m_strBase;
  std::string m_strName;
  bool m_bCreated = false;
};

// The options of a server that many clients log in to from loopback.
e2e::TestServerOptions LoginServerOptions();

// Points the instance (not started yet) at the database of
// connection_string and gives it the home directory "files".
void UseDatabase(e2e::TestInstance* instance, DBType type, const std::string& connection_string);

// One login of the benchmark member from connect to the 230 reply, then an
// orderly close: this side ends writing and waits for the server to close,
// so no connection of this client is still held by the server when its next
// one arrives. *latency_us: connect to the 230 reply.
bool LogInOnce(uint16_t port, double* latency_us, std::string* error, const std::string& host = "127.0.0.1");

// What a run of many clients logging in did.
struct LoginRun {
  long logins = 0;
  double seconds = 0;
  std::vector<double> latencies_us;
  // The first client's failure, if one failed (the run then stopped).
  std::string error;
};
// `clients` threads, one client each, log in at host:port (LogInOnce)
// again and again for `seconds`.
LoginRun RunLogins(const std::string& host, uint16_t port, int clients, double seconds);

// The value of `name` in an ODBC connection string ("Port" in "...;Port=5432;").
std::string ConnectionValue(const std::string& text, const std::string& name);

}  // namespace strova::bench
