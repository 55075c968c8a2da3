// Pieces the server benchmarks share: starting the strova2d of this build
// tree, the open-file limit, a process's CPU time and resident memory read
// from /proc, and percentiles of latency samples.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "db/db_dialect.h"
#include "tests/e2e/test_server.h"

namespace strova::bench {

// The member id and password the server benchmarks log in with.
inline constexpr char kBenchMember[] = "bench";
inline constexpr char kBenchPassword[] = "bench-pw";

// Creates the schema in the database of connection_string and adds the
// benchmark member with W on the root folder. False when a step failed.
bool FillDatabase(const std::string& connection_string, DBType type);

// Gives the instance of `server` (not started yet) the embedded SQLite
// database, filled by FillDatabase, and a home directory "files" in the
// instance; *connection_string is the database's. False when a step failed.
bool PrepareSqliteInstance(e2e::TestServer* server, std::string* connection_string);

// Raises this process's open-file limit to its hard limit.
void RaiseFileLimit();

// Starts `server` from the build tree (STROVA2D_BIN_DIR when set, else the
// directory above this program's own) and gives this process the server's
// cipher key. STROVA_BENCH_AUDIT_LOG, when set, is the server's "Audit log"
// value (0: no audit file), so that a run can be compared with and without
// it. False, with the reason on stderr, when it did not start.
bool StartServer(e2e::TestServer* server, const char* argv0);

// User plus system CPU time a process has used so far, in microseconds (from
// utime and stime of /proc/PID/stat); -1 when it cannot be read.
double CpuMicros(pid_t pid);

// VmRSS of a process in KiB, 0 when it cannot be read.
long ResidentKiB(pid_t pid);

// The p-quantile (0..1) of `values`, which it reorders; 0 when empty.
double Percentile(std::vector<double>& values, double p);

}  // namespace strova::bench
