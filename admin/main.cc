// strova2-admin: administration of a Strova2D instance (registry settings and,
// in further command files, the database).
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "admin/admin_command.h"
#include "admin/admin_db.h"
#include "admin/instance_owner.h"
#include "db/db_environment.h"
#include "platform/instance.h"
#include "platform/registry_file.h"

int main(int argc, char** argv) {
  CLI::App app{"Administration of a Strova2D instance.", "strova2-admin"};
  std::string instance;
  std::string registry;
  app.add_option("--instance", instance, "Instance directory (default: STROVA2_INSTANCE, or its alias STROVA2D_INSTANCE)");
  app.add_option("--registry", registry,
                 "Registry file (default: STROVA2D_REGISTRY, else registry.reg in the instance directory)");
  app.require_subcommand(1);

  strova::AdminAction action;
  strova::AddRegCommand(&app, &action);
  strova::AddInitCommand(&app, &action);
  strova::AddMemberCommand(&app, &action);
  strova::AddGroupCommand(&app, &action);
  strova::AddFolderCommand(&app, &action);
  strova::AddBackupCommand(&app, &action);
  strova::AddCrashCommand(&app, &action);
  strova::AddLogCommand(&app, &action);
  strova::AddWhoCommand(&app, &action);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  strova::InitInstanceDirectory(instance);
  // Without an instance only a named registry file's commands and a crash
  // report have something to work on: nothing is made in the program's
  // directory.
  const bool registry_named = !registry.empty() || std::getenv("STROVA2D_REGISTRY") != nullptr;
  const bool needs_instance = !app.got_subcommand("crash") && !(registry_named && app.got_subcommand("reg"));
  if (!strova::InstanceDirectoryChosen() && needs_instance) {
    return strova::AdminFail("no instance: give --instance DIR or set STROVA2_INSTANCE");
  }
  std::string error;
  if (strova::InstanceDirectoryChosen() &&
      !strova::BecomeInstanceOwner(strova::InstanceDirectory(), &error)) {
    return strova::AdminFail(error);
  }
  strova::InitRegistryFile(registry);
  // The database commands work on the database the registry file names; on
  // a directory without one they would make an empty database of their own.
  const std::string& registry_path = strova::ProcessRegistryFile().path();
  for (const char* name : {"db", "member", "group", "folder", "grant", "revoke", "backup"}) {
    if (app.got_subcommand(name) && access(registry_path.c_str(), F_OK) != 0) {
      return strova::AdminFail("no instance at " + strova::InstanceDirectory() + ": " + registry_path +
                               " does not exist (strova2-admin init makes one)");
    }
  }
  strova::InitDatabaseEnvironment();
  return action ? action() : 0;
}
