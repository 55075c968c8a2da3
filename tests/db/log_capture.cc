/*
 * Points the stderr descriptor at a temporary file and restores it on destruction.
 */
#include "tests/db/log_capture.h"

#include <unistd.h>

namespace strova {

LogCapture::LogCapture() : m_file(tmpfile()), m_nSavedFd(dup(STDERR_FILENO)) {
  // Text buffered earlier goes to the old target, not into the capture.
  fflush(stderr);
  dup2(fileno(m_file), STDERR_FILENO);
}

LogCapture::~LogCapture() {
  fflush(stderr);
  dup2(m_nSavedFd, STDERR_FILENO);
  close(m_nSavedFd);
  fclose(m_file);
}

std::string LogCapture::Text() {
  fflush(stderr);
  std::string text;
  // The offset is shared with stderr; leaving it at the end keeps later writes appending.
  off_t size = lseek(fileno(m_file), 0, SEEK_END);
  text.resize(size < 0 ? 0 : size);
  if (pread(fileno(m_file), text.data(), text.size(), 0) < 0) text.clear();
  return text;
}

}  // namespace strova
