/*
 * Moves transfer bytes to and from file descriptors and strings. Descriptor calls cut short by a
 * signal are repeated, unless Ctrl-C was requested, in which case they fail and so stop the
 * transfer.
 */
#include "client/transfer_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/interrupt.h"

namespace strova {

bool CFdSink::Write(const char* data, size_t n) {
  while (n > 0) {
    ssize_t written = write(m_fd, data, n);
    if (written < 0 && errno == EINTR && !InterruptRequested()) continue;
    if (written <= 0) return false;
    // A write may take only part of the block; the loop then offers the remainder.
    data += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

bool CStringSink::Write(const char* data, size_t n) {
  m_pOut->append(data, n);
  return true;
}

bool CFdSource::Read(char* buf, size_t n, size_t* got) {
  for (;;) {
    ssize_t count = read(m_fd, buf, n);
    if (count < 0 && errno == EINTR && !InterruptRequested()) continue;
    if (count < 0) return false;
    *got = static_cast<size_t>(count);
    return true;
  }
}

bool CStringSource::Read(char* buf, size_t n, size_t* got) {
  *got = std::min(n, m_bytes.size() - m_nRead);
  memcpy(buf, m_bytes.data() + m_nRead, *got);
  // Once all bytes are read the minimum above is 0, which tells the caller the end.
  m_nRead += *got;
  return true;
}

}  // namespace strova
