/*
 * Registers the subcommands for the remote tree with the command-line parser. Option values live
 * in shared_ptr holders: the parser writes into them, and the lambdas keep them alive after the
 * registering function has returned. Once parsing has finished, the callback of the chosen
 * subcommand builds a body from those values and stores an action. Nothing touches the network
 * until the caller runs that action, which logs in and hands the session to the body.
 */
#include "client/subcommands.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "client/exit_codes.h"
#include "client/file_batch.h"
#include "client/remote_commands.h"
#include "client/upload.h"

namespace strova {
namespace {

using SessionBody = std::function<int(CClientSession*)>;

// Makes `command` set the action that logs in and runs what `make` builds
// once the command line has been parsed.
void OnSession(CLI::App* command, ClientContext* context, ClientAction* action,
               std::function<SessionBody()> make) {
  // CLI11 calls this only for a subcommand that was given, so the others leave *action alone.
  // `make` is captured by value because the parameter is gone by the time parsing happens.
  command->callback([context, action, make] {
    // Built here, before the action is stored, because the option values are final at this point;
    // at registration they would still be the defaults.
    SessionBody body = make();
    *action = [context, body] { return RunLoggedIn(*context, body); };
  });
}

// A command that runs `run` on each of its PATH arguments, stopping at the
// first failure.
void AddPathsCommand(CLI::App* app, ClientContext* context, ClientAction* action,
                     const char* name, const char* help,
                     int (*run)(CClientSession*, const std::string&)) {
  // The parser keeps a reference to this vector. The copy of the pointer inside the stored
  // callback keeps it alive through parsing, and the copy in the body until the command has run.
  auto paths = std::make_shared<std::vector<std::string>>();
  CLI::App* command = app->add_subcommand(name, help);
  command->add_option("PATH", *paths, "Remote paths")->required();
  OnSession(command, context, action, [paths, run] {
    return [paths, run](CClientSession* s) {
      for (const std::string& path : *paths) {
        if (int rc = run(s, path); rc != kExitOk) return rc;
      }
      // The cast gives both returns the type int, which a lambda with a deduced return type
      // requires.
      return static_cast<int>(kExitOk);
    };
  });
}

void AddListCommand(CLI::App* app, ClientContext* context, ClientAction* action) {
  struct Options {
    std::string path;
    bool raw = false;
    bool names = false;
  };
  auto o = std::make_shared<Options>();
  CLI::App* ls = app->add_subcommand("ls", "List a remote directory (default: the root)");
  ls->add_option("PATH", o->path, "Remote directory");
  auto* raw = ls->add_flag("--raw", o->raw, "Print the server's listing lines as they came");
  // Makes --raw together with --names a parse error, whereas the shell's own ls accepts both and
  // lets --raw win.
  ls->add_flag("--names", o->names, "Names only, one a line, directories ending in /")
      ->excludes(raw);
  OnSession(ls, context, action, [o] {
    const ListStyle style = o->raw ? ListStyle::kRaw : o->names ? ListStyle::kNames : ListStyle::kLong;
    return [o, style](CClientSession* s) { return ListRemote(s, o->path, style); };
  });
}

// What get and put take besides their names.
struct BatchCommand {
  // Sources and target together, in the order typed; the parser does not separate them, and the
  // run function receives the whole list.
  std::vector<std::string> names;
  BatchOptions options;
};

using BatchRun = int (*)(CClientSession*, const std::vector<std::string>&, const BatchOptions&);

// get or put: names, -r, and the action that moves them with `run`.
CLI::App* AddBatchCommand(CLI::App* app, ClientContext* context, ClientAction* action,
                          const char* name, const char* help, const char* names,
                          const char* names_help, BatchRun run,
                          std::shared_ptr<BatchCommand> o) {
  CLI::App* command = app->add_subcommand(name, help);
  // Two different things are called names here: the parameter is the option's label, while
  // o->names receives the values.
  command->add_option(names, o->names, names_help)->required();
  command->add_flag("-r,--recursive", o->options.recursive, "Folders with everything in them");
  OnSession(command, context, action, [o, context, run] {
    // Read from the context when the callback runs, not at registration, so that settings made
    // during parsing count.
    o->options.progress = ShowProgress(*context);
    o->options.summary = !context->quiet;
    return [o, run](CClientSession* s) { return run(s, o->names, o->options); };
  });
  // Returned so that the caller can add flags of its own, as get does with --resume.
  return command;
}

void AddGetCommand(CLI::App* app, ClientContext* context, ClientAction* action) {
  auto o = std::make_shared<BatchCommand>();
  CLI::App* get = AddBatchCommand(
      app, context, action, "get",
      "Download remote files: REMOTE [LOCAL], or REMOTE... LOCAL-DIR; wildcards too", "REMOTE",
      "Remote names (*, ? and [..] in the last part), then the local file or folder (default: "
      "the remote name here; - for stdout)",
      RunGetNames, o);
  // Adding the flag after the callback was set is fine: both share `o`, and the callback reads it
  // only after parsing.
  get->add_flag("--resume", o->options.resume, "Continue an interrupted download of the same file");
}

void AddPutCommand(CLI::App* app, ClientContext* context, ClientAction* action) {
  AddBatchCommand(app, context, action, "put",
                  "Upload local files, replacing remote ones: LOCAL [REMOTE], or LOCAL... "
                  "REMOTE-DIR",
                  "LOCAL",
                  "Local files (- for stdin), then the remote path or folder (a name ending in "
                  "/ or none: the local name there)",
                  RunPutNames, std::make_shared<BatchCommand>());
}

void AddAppendCommand(CLI::App* app, ClientContext* context, ClientAction* action) {
  // Append takes exactly one local and one remote name, so it fills PutOptions directly and skips
  // the batch code.
  auto o = std::make_shared<PutOptions>();
  // Makes PutFromFd call Append instead of Store and skip its check for an existing remote folder.
  // A trailing slash still takes the local name: "a.log" to "logs/" ends up as "logs/a.log".
  o->append = true;
  CLI::App* append =
      app->add_subcommand("append", "Add a local file to the end of a remote file");
  append->add_option("LOCAL", o->local, "Local file (- for stdin)")->required();
  append->add_option("REMOTE", o->remote, "Remote file")->required();
  OnSession(append, context, action, [o, context] {
    o->progress = ShowProgress(*context);
    return [o](CClientSession* s) { return RunPut(s, *o); };
  });
}

}  // namespace

void AddSessionCommands(CLI::App* app, ClientContext* context, ClientAction* action) {
  AddListCommand(app, context, action);
  AddGetCommand(app, context, action);
  AddPutCommand(app, context, action);
  AddAppendCommand(app, context, action);
  AddPathsCommand(app, context, action, "mkdir", "Create remote directories (MKD)",
                  MakeRemoteDirectory);
  AddPathsCommand(app, context, action, "rmdir", "Remove empty remote directories (RMD)",
                  RemoveRemoteDirectory);
  AddPathsCommand(app, context, action, "rm", "Remove remote files (DELE)", RemoveRemoteFile);
  AddPathsCommand(app, context, action, "rmtree",
                  "Remove remote directories with everything in them (DLD)", RemoveRemoteTree);

  // Holds FROM in first and TO in second; a shared pair, because the parser writes to it after
  // this function has returned.
  auto move = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* mv = app->add_subcommand("mv", "Rename or move a remote file or directory");
  mv->add_option("FROM", move->first, "Remote path")->required();
  mv->add_option("TO", move->second, "New remote path")->required();
  OnSession(mv, context, action, [move] {
    return [move](CClientSession* s) { return MoveRemote(s, move->first, move->second); };
  });

  CLI::App* pwd = app->add_subcommand("pwd", "Print the remote current directory");
  // There are no options to hold, so the function itself serves as the body.
  OnSession(pwd, context, action, [] { return SessionBody(PrintRemoteDirectory); });

  // Starts false, the value kept when --bytes is absent. A plain local variable would be gone
  // before the parser could write to it.
  auto bytes = std::make_shared<bool>(false);
  CLI::App* disk = app->add_subcommand("disk", "Free and total space of the shared tree");
  disk->add_flag("--bytes", *bytes, "Print the two numbers in bytes");
  OnSession(disk, context, action, [bytes] {
    return [bytes](CClientSession* s) { return ShowDiskSpace(s, *bytes); };
  });
}

}  // namespace strova
