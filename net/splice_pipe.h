// SplicePipe: a pipe through which a connection's received bytes move to a
// file inside the kernel (splice), never copied through user space.
#pragma once

#include "platform/scoped_fd.h"

namespace strova {

class SplicePipe {
 public:
  // Creates the pipe (non-blocking, as large as the system allows up to a
  // megabyte) unless it exists. False when it cannot be created.
  bool Open();
  int read_fd() const { return m_Read.get(); }
  int write_fd() const { return m_Write.get(); }

 private:
  ScopedFd m_Read;
  ScopedFd m_Write;
};

}  // namespace strova
