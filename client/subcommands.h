// The subcommands of strova2 that log in and work on the remote tree: ls,
// get, put, append, mkdir, rmdir, rm, rmtree, mv, pwd and disk. Each logs in,
// runs one command and exits with its code.
#pragma once

#include "client/client_context.h"

namespace CLI {
class App;
}

namespace strova {

void AddSessionCommands(CLI::App* app, ClientContext* context, ClientAction* action);

}  // namespace strova
