// Splitting a command line into the command word and its argument.
#pragma once

#include <string>
#include <string_view>

namespace strova {

struct CommandLine {
  std::string command;   // upper case, trimmed
  std::string argument;  // trimmed, without carriage returns
};

// Splits at the first blank: without one the whole line is the command and
// the argument is empty; otherwise the argument is the text after the blank
// with every CR removed and white space trimmed at both ends. The command is
// upper-cased (ASCII letters) and trimmed at both ends, which also drops a
// trailing CR LF.
CommandLine SplitCommandLine(std::string_view line);

}  // namespace strova
