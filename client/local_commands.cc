#include "client/local_commands.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "client/exit_codes.h"

namespace strova {
namespace {

// Runs `argv` (looked up in PATH) and waits for it; the exit code.
int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // What the shell printed so far comes before what the program prints.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return ClientFail(kExitLocalFile, std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    execvp(args[0], args.data());
    std::fprintf(stderr, "strova2: cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return ClientFail(kExitLocalFile, std::string("waitpid: ") + std::strerror(errno));
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kExitOk;
  return kExitLocalFile;
}

}  // namespace

int ChangeLocalDirectory(const std::string& path) {
  std::string target = path;
  if (target.empty()) {
    const char* home = getenv("HOME");
    if (home == nullptr || *home == '\0') return ClientFail(kExitLocalFile, "lcd: no HOME");
    target = home;
  }
  if (chdir(target.c_str()) != 0) {
    return ClientFail(kExitLocalFile, "lcd " + target + ": " + std::strerror(errno));
  }
  return kExitOk;
}

int PrintLocalDirectory() {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return ClientFail(kExitLocalFile, "lpwd: " + ec.message());
  std::printf("%s\n", here.c_str());
  return kExitOk;
}

int ListLocal(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ls"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

int RunLocalCommand(const std::string& command) {
  if (command.find_first_not_of(" \t") == std::string::npos) {
    const char* shell = getenv("SHELL");
    return RunProgram({shell != nullptr && *shell != '\0' ? shell : "/bin/sh"});
  }
  return RunProgram({"/bin/sh", "-c", command});
}

}  // namespace strova
