// "strova2 raw": sends command lines as they are typed and prints every
// reply, for people trying the service and for scripts. It does not log in:
// USER and PASS are lines like any other.
#pragma once

#include "client/client_context.h"

namespace CLI {
class App;
}

namespace strova {

// Adds the "raw" subcommand to the strova2 program.
void AddRawCommand(CLI::App* app, ClientContext* context, ClientAction* action);

}  // namespace strova
