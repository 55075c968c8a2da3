// The shell's commands on the local side: the local current directory (where
// get stores and put reads relative names), its listing, and any command
// line of the local shell. Each returns the exit code (client/exit_codes.h):
// kExitLocalFile when the directory cannot be changed or the command failed.
#pragma once

#include <string>
#include <vector>

namespace strova {

// lcd: to `path`, or to $HOME when it is empty.
int ChangeLocalDirectory(const std::string& path);
// lpwd
int PrintLocalDirectory();
// lls: ls with `args` in the local current directory.
int ListLocal(const std::vector<std::string>& args);
// !COMMAND: the command line run by /bin/sh; an empty one starts $SHELL.
int RunLocalCommand(const std::string& command);

}  // namespace strova
