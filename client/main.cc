// strova2: the command-line client of the shared-folder server.
#include <CLI/CLI.hpp>

#include "client/cipher_commands.h"
#include "client/client_context.h"
#include "client/connection_options.h"
#include "client/exit_codes.h"
#include "client/raw_command.h"
#include "client/shell.h"
#include "client/subcommands.h"

int main(int argc, char** argv) {
  CLI::App app{"Client of the Strova2D shared-folder server", "strova2"};
  app.fallthrough();  // the connection options may follow the subcommand too
  app.require_subcommand(0, 1);  // a missing or unknown one is told apart below
  app.set_version_flag("--version", "strova2 " STROVA_VERSION);
  app.footer(
      "Exit codes: 0 success, 1 usage or missing setting, 2 connection or login failure,\n"
      "3 the server refused the command (its reply is on stderr), 4 local file error.");

  strova::ClientContext context;
  strova::ClientAction action;
  strova::AddConnectionOptions(&app, &context.connection);
  app.add_flag("-q,--quiet", context.quiet, "No progress bar");
  strova::AddSessionCommands(&app, &context, &action);
  strova::AddShellCommand(&app, &context, &action);
  strova::AddRawCommand(&app, &context, &action);
  strova::AddCipherCommands(&app);
  // Words no subcommand takes are kept, so that an unknown subcommand can be
  // named; set after the subcommands, which would inherit it.
  app.allow_extras();

  try {
    app.parse(argc, argv);
    const std::vector<std::string> extras = app.remaining();
    if (app.get_subcommands().empty() && (extras.empty() || extras[0].starts_with("-"))) {
      throw CLI::RequiredError("A subcommand");
    }
    if (app.get_subcommands().empty()) {
      throw CLI::ParseError("unknown subcommand \"" + extras[0] + "\"",
                            CLI::ExitCodes::ExtrasError);
    }
    if (!extras.empty()) throw CLI::ExtrasError(extras);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    // encode and decode report their own failures with their own codes.
    if (e.get_name() == "RuntimeError" || rc == 0) return rc;
    return strova::kExitUsage;
  }
  return action ? action() : strova::kExitOk;
}
