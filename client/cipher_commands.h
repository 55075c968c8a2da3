// The encode and decode subcommands of strova2: turn a text into the token a
// server in encoded mode expects, and a token back into text, with the key
// formed from a CipherKeyValue.
#pragma once

namespace CLI {
class App;
}

namespace strova {

// Adds "encode" and "decode" to the program's command line.
void AddCipherCommands(CLI::App* app);

}  // namespace strova
