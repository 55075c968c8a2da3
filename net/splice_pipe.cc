#include "net/splice_pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace strova {

bool SplicePipe::Open() {
  if (m_Read.valid()) return true;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  m_Read.Reset(fds[0]);
  m_Write.Reset(fds[1]);
  // A larger pipe moves more per step; the default size works as well.
  fcntl(m_Write.get(), F_SETPIPE_SZ, 1 << 20);
  return true;
}

}  // namespace strova
