// What every subcommand of strova2 shares: the connection options, the
// program-wide flags, and the step that turns them into a logged-in session.
// Subcommands set the program's action while the command line is parsed;
// main runs it once parsing is done, and its result is the exit code.
#pragma once

#include <functional>
#include <string>

#include "client/client_session.h"
#include "client/connection_options.h"

namespace strova {

struct ClientContext {
  ConnectionOptions connection;
  bool quiet = false;  // no progress bar
};

using ClientAction = std::function<int()>;

// Resolves the settings, reads the password, connects and logs in, then runs
// `body` on the session; the exit code of whichever step failed, else of body.
int RunLoggedIn(const ClientContext& context, const std::function<int(CClientSession*)>& body);
// The same without the login, for raw command lines.
int RunConnected(const ClientContext& context, const std::function<int(CClientSession*)>& body);

// Whether transfers draw a progress bar: stderr is a terminal and not --quiet.
bool ShowProgress(const ClientContext& context);

}  // namespace strova
