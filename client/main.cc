// strova2: the command-line client of the shared-folder server.
#include <CLI/CLI.hpp>

#include "client/cipher_commands.h"
#include "client/raw_command.h"

int main(int argc, char** argv) {
  CLI::App app{"Client of the Strova2D shared-folder server"};
  app.require_subcommand(1);
  strova::AddCipherCommands(&app);
  strova::AddRawCommand(&app);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
