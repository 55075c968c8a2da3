// A command-line program of the build run as a person or a script runs it:
// arguments, environment variables added to (or removed from) the test's own,
// standard input from a text, standard output and error captured, in a
// working directory of the test's choice. For the tests of the strova2
// client program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace strova::e2e {

struct ProgramRun {
  std::vector<std::string> args;  // args[0] is the program's path
  // "NAME=value" entries added to the environment; "NAME" alone removes it.
  std::vector<std::string> env;
  std::string stdin_text;
  std::string cwd;  // empty: the test's own
};

struct ProgramResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// One running program; killed (SIGKILL) if it still runs when destroyed.
class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Starts it; output goes to files in `scratch_dir`. False when it cannot
  // be started.
  bool Start(const ProgramRun& run, const std::string& scratch_dir);
  // Waits up to timeout_ms for the exit; false when it still runs.
  bool Wait(int timeout_ms, ProgramResult* result);
  // Sends `signal` to this child only.
  void Signal(int signal);
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_nStatus = -1;
  std::string m_strOut;
  std::string m_strErr;
};

// Starts the program and waits for it (at most a minute).
ProgramResult RunProgram(const ProgramRun& run, const std::string& scratch_dir);

// $STROVA2D_BIN_DIR/client/strova2.
std::string Strova2Path();

}  // namespace strova::e2e
