// The process's ODBC environment: the UTF-8 character locale the driver manager
// converts statement texts through, the instance's own driver list, and the one
// environment handle every connection is made in.
#pragma once

namespace strova {

// Prepares the process for ODBC: sets LC_CTYPE to C.UTF-8, points ODBCSYSINI at
// the instance directory when it holds an odbcinst.ini, and allocates the
// environment. Runs once; later calls do nothing. Call it at process start,
// after InitInstanceDirectory and before other threads start (it changes the
// locale and the environment); the layer also calls it before its first ODBC
// call. Returns false when the environment could not be allocated.
bool InitDatabaseEnvironment();

}  // namespace strova
