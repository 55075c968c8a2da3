/*
 * Reads command lines in a loop and runs each on one session that stays logged in. A line starting
 * with ! goes to the local shell; any other is split into words and looked up in a static table,
 * whose row says which words are flags, how many operands may remain and which function to call.
 * That function's exit code travels back to the loop, which ends at once on a lost connection and
 * otherwise remembers the failure. When standard input is a terminal, a line editor and an
 * interrupt catcher are set up before the loop.
 */
#include "client/shell.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "client/exit_codes.h"
#include "client/file_batch.h"
#include "client/interrupt.h"
#include "client/line_editor.h"
#include "client/local_commands.h"
#include "client/remote_commands.h"
#include "client/shell_words.h"
#include "client/upload.h"

namespace strova {
namespace {

// What one command line of the shell has to work with.
struct ShellLine {
  CClientSession* session;
  const ClientContext* context;
  std::vector<std::string> words;  // without the command and its flags
  std::vector<std::string> flags;  // the command's own flags among the words
  // Serves raw, which must send quotes, backslashes and runs of blanks as typed; splitting into
  // words has already consumed them.
  std::string rest;                // the text after the command (raw)

  bool Flag(const char* name) const {
    for (const std::string& f : flags) {
      if (f == name) return true;
    }
    return false;
  }
  // An index past the last operand gives an empty string, so commands with an optional operand
  // need no check. The static keeps the returned reference valid.
  const std::string& Word(size_t i) const {
    static const std::string empty;
    return i < words.size() ? words[i] : empty;
  }
};

// One row of the command table. The limits count the operands left once the flags are taken out:
// "ls --raw" has none and passes the range 0 to 1.
struct ShellCommand {
  const char* name;
  const char* usage;
  size_t min_words;
  size_t max_words;
  // Compared with whole words; a word that starts with a dash but is not listed here counts as an
  // operand.
  std::vector<const char*> flags;
  int (*run)(const ShellLine&);
};

// Stops at the first failure: if the second of three paths fails, its code is returned and the
// third is not tried.
int RunEach(const ShellLine& line, int (*run)(CClientSession*, const std::string&)) {
  for (const std::string& path : line.words) {
    if (int rc = run(line.session, path); rc != kExitOk) return rc;
  }
  return kExitOk;
}

// Declared ahead because the table refers to Help, and Help walks the table.
int Help(const ShellLine&);

// How get, put, mget and mput of the shell move their files.
BatchOptions Batch(const ShellLine& line) {
  BatchOptions o;
  o.recursive = line.Flag("-r");
  o.resume = line.Flag("--resume");
  o.progress = ShowProgress(*line.context);
  o.summary = !line.context->quiet;
  o.expand_local = true;
  return o;
}

const std::vector<ShellCommand>& Commands() {
  static const std::vector<ShellCommand> commands = {
      {"ls", "ls [--raw|--names] [PATH]", 0, 1, {"--raw", "--names"},
       [](const ShellLine& l) {
         // With both flags given --raw wins, because it is tested first.
         return ListRemote(l.session, l.Word(0),
                           l.Flag("--raw")     ? ListStyle::kRaw
                           : l.Flag("--names") ? ListStyle::kNames
                                               : ListStyle::kLong);
       }},
      {"get", "get [-r] [--resume] REMOTE [LOCAL] | REMOTE... LOCAL-DIR", 1, 1024,
       {"--resume", "-r"},
       [](const ShellLine& l) { return RunGetNames(l.session, l.words, Batch(l)); }},
      {"mget", "mget [-r] [--resume] REMOTE... (into the local directory)", 1, 1024,
       {"--resume", "-r"},
       [](const ShellLine& l) { return GetInto(l.session, l.words, "", Batch(l)); }},
      {"put", "put [-r] LOCAL [REMOTE] | LOCAL... REMOTE-DIR", 1, 1024, {"-r"},
       [](const ShellLine& l) { return RunPutNames(l.session, l.words, Batch(l)); }},
      {"mput", "mput [-r] LOCAL... (into the remote directory)", 1, 1024, {"-r"},
       [](const ShellLine& l) { return PutInto(l.session, l.words, "", Batch(l)); }},
      {"append", "append LOCAL REMOTE", 2, 2, {},
       [](const ShellLine& l) {
         return RunPut(l.session, {l.Word(0), l.Word(1), true, ShowProgress(*l.context)});
       }},
      {"mkdir", "mkdir PATH...", 1, 64, {},
       [](const ShellLine& l) { return RunEach(l, MakeRemoteDirectory); }},
      {"rmdir", "rmdir PATH...", 1, 64, {},
       [](const ShellLine& l) { return RunEach(l, RemoveRemoteDirectory); }},
      {"rm", "rm PATH...", 1, 64, {},
       [](const ShellLine& l) { return RunEach(l, RemoveRemoteFile); }},
      {"rmtree", "rmtree PATH...", 1, 64, {},
       [](const ShellLine& l) { return RunEach(l, RemoveRemoteTree); }},
      {"mv", "mv FROM TO", 2, 2, {},
       [](const ShellLine& l) { return MoveRemote(l.session, l.Word(0), l.Word(1)); }},
      {"cd", "cd [PATH]", 0, 1, {},
       [](const ShellLine& l) { return ChangeRemoteDirectory(l.session, l.Word(0)); }},
      {"pwd", "pwd", 0, 0, {}, [](const ShellLine& l) { return PrintRemoteDirectory(l.session); }},
      {"disk", "disk [--bytes]", 0, 0, {"--bytes"},
       [](const ShellLine& l) { return ShowDiskSpace(l.session, l.Flag("--bytes")); }},
      {"raw", "raw LINE", 1, 1024, {},
       [](const ShellLine& l) {
         // The reply is printed whatever its code, so a refusal by the server still returns
         // kExitOk. Only a failed exchange returns kExitConnection, which ends the shell.
         CommandReply reply;
         if (!l.session->command().Command(l.rest, &reply)) {
           return ClientFail(kExitConnection, l.session->command().last_error());
         }
         std::printf("%s\n", reply.text.c_str());
         return static_cast<int>(kExitOk);
       }},
      {"lcd", "lcd [LOCAL-DIR]", 0, 1, {},
       [](const ShellLine& l) { return ChangeLocalDirectory(l.Word(0)); }},
      {"lpwd", "lpwd", 0, 0, {}, [](const ShellLine&) { return PrintLocalDirectory(); }},
      {"lls", "lls [ls-ARGS...]", 0, 64, {},
       [](const ShellLine& l) { return ListLocal(l.words); }},
      {"help", "help", 0, 0, {}, Help},
  };
  return commands;
}

// The ! form and quit are handled outside the table, so their lines are printed by hand.
int Help(const ShellLine&) {
  for (const ShellCommand& c : Commands()) std::printf("  %s\n", c.usage);
  std::printf("  !COMMAND (run by the local shell; ! alone starts it)\n");
  std::printf("  quit\n");
  return kExitOk;
}

// Runs one line; the command's exit code.
int RunLine(CClientSession* session, const ClientContext& context, const std::string& text) {
  // Tested on the raw text before any splitting, so the local shell gets its quotes and
  // backslashes untouched. A lone ! passes an empty string.
  if (const size_t first = text.find_first_not_of(" \t");
      first != std::string::npos && text[first] == '!') {
    return RunLocalCommand(text.substr(first + 1));
  }
  std::vector<std::string> words;
  std::string error;
  if (!SplitShellWords(text, &words, &error)) return ClientFail(kExitUsage, error);
  if (words.empty()) return kExitOk;
  for (const ShellCommand& command : Commands()) {
    if (words[0] != command.name) continue;
    ShellLine line{session, &context, {}, {}, {}};
    // The raw text after the command word, for "raw".
    const size_t after = text.find_first_of(" \t", text.find_first_not_of(" \t"));
    // For "raw  NOOP" with two blanks, after is 3 and rest is 5, which leaves "NOOP". When nothing
    // follows the command, after is npos, this search gives npos too, and line.rest stays empty.
    const size_t rest = text.find_first_not_of(" \t", after);
    if (rest != std::string::npos) line.rest = text.substr(rest);
    for (size_t i = 1; i < words.size(); ++i) {
      // Flags count in any position: "get a -r b" gives the operands a and b and the flag -r.
      // Quotes are gone by now, so a quoted "-r" is a flag as well.
      bool is_flag = false;
      for (const char* flag : command.flags) is_flag = is_flag || words[i] == flag;
      (is_flag ? line.flags : line.words).push_back(words[i]);
    }
    if (line.words.size() < command.min_words || line.words.size() > command.max_words) {
      return ClientFail(kExitUsage, std::string("usage: ") + command.usage);
    }
    return command.run(line);
  }
  return ClientFail(kExitUsage, "unknown command \"" + words[0] + "\" (try help)");
}

std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const ShellCommand& c : Commands()) names.push_back(c.name);
  names.push_back("quit");
  return names;
}

}  // namespace

int RunShell(CClientSession* session, const ClientContext& context) {
  const bool interactive = isatty(STDIN_FILENO) != 0;
  std::unique_ptr<CLineEditor> editor;
  // On a terminal Ctrl-C stops the command at hand, not the shell.
  std::unique_ptr<CInterruptCatcher> catcher;
  if (interactive) {
    editor = std::make_unique<CLineEditor>(session, CommandNames());
    catcher = std::make_unique<CInterruptCatcher>();
  }
  int last_failure = kExitOk;
  for (;;) {
    std::string text;
    // Forgets a Ctrl-C that stopped the previous command; left set, it would stop the next upload
    // at its first read.
    ClearInterrupt();
    if (editor) {
      CommandReply reply;
      std::string cwd = "/";
      // Asked anew for each prompt, since the last command may have changed the directory. Without
      // a 257 reply the prompt shows "/" and the loop goes on.
      if (session->command().Command("PWD", &reply) && reply.code == 257) {
        cwd = QuotedPath(reply.text);
      }
      if (!editor->ReadLine("strova2:" + cwd + "> ", &text)) {
        if (InterruptRequested()) continue;  // Ctrl-C at the prompt: a fresh line
        break;
      }
    } else if (!std::getline(std::cin, text)) {
      break;
    }
    std::vector<std::string> words;
    std::string error;
    // Matched after splitting, so surrounding blanks do not matter. "quit now" has two words and
    // goes on to RunLine, which reports an unknown command; a splitting error is also left for
    // RunLine to report.
    if (SplitShellWords(text, &words, &error) && words.size() == 1 &&
        (words[0] == "quit" || words[0] == "exit")) {
      break;
    }
    const int rc = RunLine(session, context, text);
    if (editor) editor->CommandDone();
    if (rc == kExitConnection) return rc;
    if (rc != kExitOk) last_failure = rc;
  }
  // A later success does not reset last_failure, so a script whose first command fails still exits
  // with that code.
  return interactive ? kExitOk : last_failure;
}

void AddShellCommand(CLI::App* app, ClientContext* context, ClientAction* action) {
  CLI::App* shell = app->add_subcommand(
      "shell",
      "Log in once and type commands at a prompt: the subcommands, cd, mget, mput, and lcd, "
      "lpwd, lls, !COMMAND on the local side (help lists them); Ctrl-C stops a transfer");
  // Parsing only stores the action; the login happens when the caller runs it. Both pointers are
  // captured, so what context points to must live until then.
  shell->callback([context, action] {
    *action = [context] {
      return RunLoggedIn(*context, [context](CClientSession* s) { return RunShell(s, *context); });
    };
  });
}

}  // namespace strova
