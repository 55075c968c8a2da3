// LogCapture: collects what the service log writes to stderr while it lives
// (the log has no file open in these tests), so tests can check its lines.
#pragma once

#include <cstdio>
#include <string>

namespace strova {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far.
  std::string Text();
  bool Contains(const std::string& part) { return Text().find(part) != std::string::npos; }

 private:
  FILE* m_file;
  int m_nSavedFd;
};

}  // namespace strova
