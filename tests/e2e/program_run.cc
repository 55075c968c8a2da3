/*
 * Runs a program as a child process with its standard streams tied to files in a scratch
 * directory. Start writes the input file and builds the argument and environment arrays, then
 * forks; Wait polls for the exit and reads the output files back. A status of -1 marks a child not
 * yet reaped, and Signal and the destructor send signals only in that state, since a reaped pid
 * may belong to another process. RunProgram joins these steps for a single run.
 */
#include "tests/e2e/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/e2e/service_process.h"

extern char** environ;

namespace strova::e2e {
namespace {

// The test's environment with the run's changes.
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const std::string& change : changes) {
    // Without "=", find gives npos and the whole entry is the name.
    const std::string name = change.substr(0, change.find('='));
    // The "=" is part of the comparison, so changing PATH leaves a variable such as PATH_X alone.
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

}  // namespace

std::string Strova2Path() {
  const char* dir = getenv("STROVA2D_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/client/strova2";
}

ChildProgram::~ChildProgram() {
  if (m_pid > 0 && m_nStatus == -1) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

bool ChildProgram::Start(const ProgramRun& run, const std::string& scratch_dir) {
  static int serial = 0;
  // Pid and counter keep the files of several runs in one directory apart, as in run4321_1.out and
  // run4321_2.out.
  const std::string stem = scratch_dir + "/run" + std::to_string(getpid()) + "_" + std::to_string(++serial);
  const std::string in_path = stem + ".in";
  m_strOut = stem + ".out";
  m_strErr = stem + ".err";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the child opens it.
  std::ofstream(in_path, std::ios::binary) << run.stdin_text;

  std::vector<std::string> args = run.args;
  std::vector<char*> argv;
  // These pointers refer into args, which must stay unchanged until the exec.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = Environment(run.env);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t parent = getpid();
  m_pid = fork();
  if (m_pid < 0) return false;
  if (m_pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
    if (getppid() != parent) _exit(127);
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(m_strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(m_strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    // The files are opened before this, so relative scratch paths still resolve from the test's
    // directory, while a relative args[0] resolves from run.cwd.
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // A failed exec shows up as exit code 127 from Wait, not as false from Start.
    _exit(127);
  }
  m_nStatus = -1;
  return true;
}

bool ChildProgram::Wait(int timeout_ms, ProgramResult* result) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (m_nStatus == -1) {
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_nStatus = status;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result->exit_code = WIFEXITED(m_nStatus) ? WEXITSTATUS(m_nStatus) : -1;
  result->out = ReadWholeFile(m_strOut);
  result->err = ReadWholeFile(m_strErr);
  return true;
}

void ChildProgram::Signal(int signal) {
  if (m_pid > 0 && m_nStatus == -1) kill(m_pid, signal);
}

ProgramResult RunProgram(const ProgramRun& run, const std::string& scratch_dir) {
  ProgramResult result;
  ChildProgram child;
  if (!child.Start(run, scratch_dir)) return result;
  // On a timeout the result keeps exit_code -1 and empty output, and the destructor reaps the
  // killed child.
  if (!child.Wait(60000, &result)) child.Signal(SIGKILL);
  return result;
}

}  // namespace strova::e2e
