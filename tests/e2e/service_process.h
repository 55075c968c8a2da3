// The real strova2d program run as a child process for a test: started with
// --instance, its stdout and stderr captured in files of the instance
// directory, stopped with SIGTERM like systemd stops it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace strova::e2e {

// $STROVA2D_BIN_DIR/service/strova2d; empty when the variable is not set.
std::string Strova2dPath();

class ServiceProcess {
 public:
  ServiceProcess() = default;
  // Stops the process if it still runs (Stop with its default grace).
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Starts `program` with `--instance instance_dir` and `extra_args`. stdout
  // and stderr go to instance_dir/strova2d.stdout and strova2d.stderr. False
  // (with error()) when the program cannot be started or still runs; a child
  // that has exited may be started again.
  bool Start(const std::string& program, const std::string& instance_dir,
             const std::vector<std::string>& extra_args = {});

  // True while the child has not exited (reaps it when it has).
  bool Running();

  // Sends SIGTERM and waits up to grace_ms for the exit; after that sends
  // SIGKILL to this child only and waits for it. Returns true when the child
  // exited by itself within the grace time. Safe to call twice.
  bool Stop(int grace_ms = 20000);

  // Waits up to timeout_ms for the child to exit on its own; true when it did.
  bool WaitExit(int timeout_ms);

  pid_t pid() const { return m_pid; }
  // The raw wait status once the child has been reaped, else -1.
  int wait_status() const { return m_nWaitStatus; }
  // The exit code when the child exited normally, else -1.
  int exit_code() const;
  bool killed() const { return m_bKilled; }
  const std::string& error() const { return m_strError; }

  // What the child has written so far.
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  bool Reap(bool block);

  pid_t m_pid = -1;
  int m_nWaitStatus = -1;
  bool m_bKilled = false;
  std::string m_strStdoutPath;
  std::string m_strStderrPath;
  std::string m_strError;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace strova::e2e
