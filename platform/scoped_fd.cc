/*
 * Closes descriptors on replacement through Reset; CloseReset sets linger on the still-open
 * socket, then hands it to Reset.
 */
#include "platform/scoped_fd.h"

#include <sys/socket.h>
#include <unistd.h>

namespace strova {

void ScopedFd::Reset(int fd) {
  int old = std::exchange(m_fd, fd);
  if (old >= 0) ::close(old);
}

void ScopedFd::CloseReset() {
  if (m_fd < 0) return;
  linger reset{1, 0};
  setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  Reset();
}

}  // namespace strova
