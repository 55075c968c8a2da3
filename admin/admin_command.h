// How the command files of strova2-admin plug into the program: each adds its
// subcommands to the CLI11 application and, when one of them is given, sets the
// action that main runs once the global options (instance directory, registry
// file) are in place. The action's result is the exit code.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace strova {

using AdminAction = std::function<int()>;

// `reg query|add|delete`, working on the registry file as Windows' reg command
// works on the registry (admin/reg_command.cc).
void AddRegCommand(CLI::App* app, AdminAction* action);

// `init` and `db init`: a new instance, the schema (admin/init_command.cc).
void AddInitCommand(CLI::App* app, AdminAction* action);
// `member add|list|remove|passwd` (admin/member_command.cc).
void AddMemberCommand(CLI::App* app, AdminAction* action);
// `group add|list|remove|join|leave` (admin/group_command.cc).
void AddGroupCommand(CLI::App* app, AdminAction* action);
// `folder add|list|remove`, `grant`, `revoke` (admin/folder_command.cc).
void AddFolderCommand(CLI::App* app, AdminAction* action);
// `backup FILE`: the embedded database and the registry file, copied while
// the service runs (admin/backup_command.cc).
void AddBackupCommand(CLI::App* app, AdminAction* action);
// `crash FILE`: a crash report, demangled (admin/crash_command.cc); needs no
// instance.
void AddCrashCommand(CLI::App* app, AdminAction* action);
// `log [--follow] [--since TIME]`: the UTF-16 service log as UTF-8
// (admin/log_command.cc).
void AddLogCommand(CLI::App* app, AdminAction* action);
// `who` and `kick SLOT|MEMBER`: the running service's connections, over its
// control socket (admin/who_command.cc).
void AddWhoCommand(CLI::App* app, AdminAction* action);

}  // namespace strova
