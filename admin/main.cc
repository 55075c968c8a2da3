// strova2-admin: administration of a Strova2D instance (registry settings and,
// in further command files, the database).
#include <CLI/CLI.hpp>

#include <string>

#include "admin/admin_command.h"
#include "db/db_environment.h"
#include "platform/instance.h"
#include "platform/registry_file.h"

int main(int argc, char** argv) {
  CLI::App app{"Administration of a Strova2D instance.", "strova2-admin"};
  std::string instance;
  std::string registry;
  app.add_option("--instance", instance, "Instance directory (default: STROVA2D_INSTANCE, else the program's directory)");
  app.add_option("--registry", registry,
                 "Registry file (default: STROVA2D_REGISTRY, else registry.reg in the instance directory)");
  app.require_subcommand(1);

  strova::AdminAction action;
  strova::AddRegCommand(&app, &action);
  strova::AddInitCommand(&app, &action);
  strova::AddMemberCommand(&app, &action);
  strova::AddGroupCommand(&app, &action);
  strova::AddFolderCommand(&app, &action);

  try {
    // Parsing runs no command: each subcommand's callback just stores its work in action, which is
    // called at the end, once the directories and files named by the options are set up.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help arrives here as a ParseError too; exit() prints the text and returns 0
    // for it, and a nonzero code for real errors.
    return app.exit(e);
  }
  strova::InitInstanceDirectory(instance);
  strova::InitRegistryFile(registry);
  strova::InitDatabaseEnvironment();
  return action ? action() : 0;
}
