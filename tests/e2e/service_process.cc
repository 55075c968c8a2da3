/*
 * Runs a program as a child through fork and execve, with its output sent to files, and tracks it
 * by pid and wait status. Start sets the status to -1, meaning not yet collected; Reap is the one
 * place that stores the real one, and Running, WaitExit and Stop all go through it. After that the
 * pid is no longer signalled or waited for, because the system may give the number to another
 * process.
 */
#include "tests/e2e/service_process.h"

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
#include <sstream>
#include <thread>

extern char** environ;

namespace strova::e2e {

std::string Strova2dPath() {
  const char* dir = getenv("STROVA2D_BIN_DIR");
  if (dir == nullptr || *dir == '\0') return "";
  return std::string(dir) + "/service/strova2d";
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

ServiceProcess::~ServiceProcess() { Stop(); }

bool ServiceProcess::Start(const std::string& program, const std::string& instance_dir,
                           const std::vector<std::string>& extra_args) {
  if (m_pid > 0 && m_nWaitStatus == -1) {
    m_strError = "already running";
    return false;
  }
  if (access(program.c_str(), X_OK) != 0) {
    m_strError = "cannot run " + program + ": " + strerror(errno);
    return false;
  }
  m_strStdoutPath = instance_dir + "/strova2d.stdout";
  m_strStderrPath = instance_dir + "/strova2d.stderr";

  std::vector<std::string> args = {program, "--instance", instance_dir};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // The pointers lead into args, which must stay unchanged until execve. The arrays are built
  // before fork because allocating memory in the child is not async-signal-safe.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The child's HOME is the instance, so that a default home directory of
  // the shared tree is made there and never in the home of the test's user.
  std::vector<std::string> env_text = {"HOME=" + instance_dir};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "HOME=", 5) != 0) env_text.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The child gets SIGTERM when this thread ends, so that a test killed in
  // the middle never leaves a server behind. Only async-signal-safe calls
  // between fork and exec.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    m_strError = std::string("fork: ") + strerror(errno);
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect sends no signal any more; the changed parent pid
    // shows that case.
    if (getppid() != parent) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int out = open(m_strStdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(m_strStderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (int fd : {in, out, err}) {
      if (fd > STDERR_FILENO) close(fd);
    }
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails; Start still returns true, and the failure shows as exit code
    // 127.
    _exit(127);
  }
  m_pid = pid;
  m_nWaitStatus = -1;
  m_bKilled = false;
  return true;
}

bool ServiceProcess::Reap(bool block) {
  if (m_pid <= 0) return true;
  if (m_nWaitStatus != -1) return true;
  int status = 0;
  pid_t r;
  do {
    // With WNOHANG a running child gives 0, so Reap returns false at once; an interrupted call is
    // repeated.
    r = waitpid(m_pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == m_pid) {
    m_nWaitStatus = status;
    return true;
  }
  return false;
}

bool ServiceProcess::Running() { return m_pid > 0 && !Reap(false); }

bool ServiceProcess::WaitExit(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!Reap(false)) {
    // Checked after Reap, so a timeout of 0 still polls once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool ServiceProcess::Stop(int grace_ms) {
  if (m_pid <= 0) return true;
  if (m_nWaitStatus != -1) return !m_bKilled;
  kill(m_pid, SIGTERM);
  if (WaitExit(grace_ms)) return true;
  // Last resort: the child did not stop in time.
  kill(m_pid, SIGKILL);
  // Set to true only here, so a second Stop still reports the forced end.
  m_bKilled = true;
  Reap(true);
  return false;
}

int ServiceProcess::exit_code() const {
  // A child ended by a signal has no exit code: after SIGKILL the result is -1, and wait_status
  // tells more.
  if (m_nWaitStatus == -1 || !WIFEXITED(m_nWaitStatus)) return -1;
  return WEXITSTATUS(m_nWaitStatus);
}

std::string ServiceProcess::Stdout() const { return ReadWholeFile(m_strStdoutPath); }
std::string ServiceProcess::Stderr() const { return ReadWholeFile(m_strStderrPath); }

}  // namespace strova::e2e
