// A minimal client of standard FTP (USER/PASS, TYPE I, PASV, RETR, STOR,
// LIST) for the baseline server the transfer benchmark compares with. It
// reads and writes data connections in large blocks and keeps nothing it
// receives, so what it measures is the server and the kernel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/scoped_fd.h"

namespace strova::bench {

class CFtpBaselineClient {
 public:
  explicit CFtpBaselineClient(int timeout_ms = 30000) : m_nTimeoutMs(timeout_ms) {}
  CFtpBaselineClient(const CFtpBaselineClient&) = delete;
  CFtpBaselineClient& operator=(const CFtpBaselineClient&) = delete;

  // Connects to an IPv4 loopback or dotted address and reads the 220 welcome.
  bool Connect(const std::string& host, uint16_t port);
  // USER, PASS (when asked for) and TYPE I.
  bool LogIn(const std::string& user, const std::string& password);
  // RETR path; *bytes is what the data connection carried.
  bool Retrieve(const std::string& path, uint64_t* bytes);
  // STOR path with `size` bytes of a pattern.
  bool Store(const std::string& path, uint64_t size);
  // LIST path; *lines is the number of lines it sent.
  bool List(const std::string& path, size_t* lines);
  // QUIT, then waits for the server to close the command connection.
  void Quit();

  const std::string& last_error() const { return m_strError; }

 private:
  bool Fail(const std::string& what);
  bool SendLine(const std::string& line);
  // Reads one reply, multi-line replies ("123-" ... "123 ") whole.
  bool ReadReply(int* code, std::string* text);
  bool Command(const std::string& line, int* code, std::string* text);
  // PASV and a connection to the port it names, at the command
  // connection's address.
  bool OpenPassive(ScopedFd* data);
  // Sends `line`, expects a 1xx reply, and later the 226 that ends it.
  bool StartTransfer(const std::string& line);
  bool FinishTransfer();

  int m_nTimeoutMs;
  std::string m_strHost;
  ScopedFd m_command;
  std::string m_pending;  // command connection bytes not yet consumed
  std::string m_strError;
};

// User plus system CPU time of a process, of every live process below it,
// and of the children each of them has waited for, in microseconds (utime,
// stime, cutime and cstime of /proc/PID/stat); -1 when `pid` cannot be read.
// For a server that forks a process per session: read it while the sessions
// are still open, since a session process orphaned on its way out takes its
// time with it.
double TreeCpuMicros(pid_t pid);

}  // namespace strova::bench
