// The process command line: the Linux options that begin with "--" are taken
// out first; what is left follows the Windows build's token rule for the "-"
// and "/" switches of registration.
#pragma once

#include <string>
#include <string_view>

namespace strova {

struct ProcessOptions {
  std::string instance;  // --instance DIR (or --instance=DIR)
  std::string registry;  // --registry FILE (or --registry=FILE)
  bool help = false;     // --help
  // The arguments without the "--" options, joined by single blanks; the
  // program path is not part of it.
  std::string command_line;
  // Set when a "--" option is unknown or lacks its value.
  std::string error;
};

ProcessOptions ParseProcessOptions(int argc, char** argv);

// What the switches of the command line ask for.
enum class CommandLineAction { kRun, kUnregServer, kRegServer, kService };

// The token rule: a token begins after any "-" or "/" and runs to the end of
// the line; it is compared, without regard to case, as a whole with
// "UnregServer", "RegServer" and "Service". A token that matches none of them
// is searched for the next "-" or "/" and the comparison starts again after
// it. No match at all: kRun. So "-RegServer -Service" asks for kService.
CommandLineAction FindCommandLineAction(std::string_view line);

}  // namespace strova
