/*
 * Splits the arguments into "--" options and a remaining line, and searches such a line for a
 * registration switch. Parsing stops at the first bad option and leaves the rest unread, so the
 * caller checks the error before it uses the other fields.
 */
#include "service/command_line.h"

#include "platform/text.h"

namespace strova {
namespace {

// Takes the value of a "--name" option from "--name=value" or the next
// argument. False when there is none.
bool TakeValue(std::string_view arg, std::string_view name, int argc, char** argv, int* i,
               std::string* out) {
  if (arg.size() > name.size() && arg[name.size()] == '=') {
    *out = std::string(arg.substr(name.size() + 1));
    return true;
  }
  // Moving the caller's index past the value keeps the loop from reading it again as an argument;
  // a value that itself begins with "--" is taken too.
  if (*i + 1 >= argc) return false;
  *out = argv[++*i];
  return true;
}

}  // namespace

ProcessOptions ParseProcessOptions(int argc, char** argv) {
  ProcessOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, 2) != "--") {
      if (!options.command_line.empty()) options.command_line.push_back(' ');
      options.command_line += arg;
      continue;
    }
    std::string_view name = arg.substr(0, arg.find('='));
    if (name == "--instance" || name == "--registry") {
      std::string* target = name == "--instance" ? &options.instance : &options.registry;
      if (!TakeValue(arg, name, argc, argv, &i, target) || target->empty()) {
        options.error = "option " + std::string(name) + " needs a value";
        return options;
      }
    } else if (arg == "--help") {
      options.help = true;
    } else {
      options.error = "unknown option " + std::string(arg);
      return options;
    }
  }
  return options;
}

CommandLineAction FindCommandLineAction(std::string_view line) {
  size_t start = line.find_first_of("-/");
  while (start != std::string_view::npos) {
    // Since the token runs to the end of the line, "-Service x" is compared as "Service x",
    // matches nothing and ends as kRun.
    std::string_view token = line.substr(start + 1);
    if (EqualsNoCaseAscii(token, "UnregServer")) return CommandLineAction::kUnregServer;
    if (EqualsNoCaseAscii(token, "RegServer")) return CommandLineAction::kRegServer;
    if (EqualsNoCaseAscii(token, "Service")) return CommandLineAction::kService;
    start = line.find_first_of("-/", start + 1);
  }
  return CommandLineAction::kRun;
}

}  // namespace strova
