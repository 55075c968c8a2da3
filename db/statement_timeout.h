// The database statement time-out: how long a statement, and an attempt to
// connect, may wait for the database before it fails like any failed
// statement. One value for the process; the service sets it from its key at
// start ("Database statement timeout"), tests shorten it.
#pragma once

#include <chrono>

namespace strova {

inline constexpr std::chrono::seconds kDefaultStatementTimeout{10};

// Takes effect for statements run and connections opened after the call.
// Values below one second are taken as one second.
void SetStatementTimeout(std::chrono::seconds timeout);
std::chrono::seconds StatementTimeout();

}  // namespace strova
