// "strova2 raw": sends command lines as they are typed and prints every
// reply, for people trying the service and for scripts.
#pragma once

namespace CLI {
class App;
}

namespace strova {

// Adds the "raw" subcommand to the strova2 program.
void AddRawCommand(CLI::App* app);

}  // namespace strova
