// "strova2 shell": one logged-in session and a prompt. On a terminal the
// prompt has line editing, history (~/.strova2_history) and Tab completion
// of commands and remote names; otherwise the commands are read from
// standard input, one a line, which suits scripts.
#pragma once

#include "client/client_context.h"

namespace CLI {
class App;
}

namespace strova {

void AddShellCommand(CLI::App* app, ClientContext* context, ClientAction* action);

// Runs shell commands on `session` until the input ends or "quit". On a
// terminal the result is 0 unless the connection was lost (2); otherwise
// it is the exit code of the last command that failed (0 when none did),
// and a lost connection ends the shell at once.
int RunShell(CClientSession* session, const ClientContext& context);

}  // namespace strova
