// Ctrl-C in the shell: the signal handler raises the flag, and a transfer in
// progress stops at its next block of file data (or a local read or write
// the signal broke off), closes its data connection and reads the server's
// closing reply, so that the command connection stays in step. Waits on the
// command connection itself are not broken off.
#pragma once

#include <signal.h>

namespace strova {

// Async-signal-safe.
void RequestInterrupt();
bool InterruptRequested();
void ClearInterrupt();

// Catches SIGINT for as long as it lives (without SA_RESTART, so that a
// blocking read or write returns), raising the flag instead of ending the
// process; puts the former handling back.
class CInterruptCatcher {
 public:
  CInterruptCatcher();
  ~CInterruptCatcher();
  CInterruptCatcher(const CInterruptCatcher&) = delete;
  CInterruptCatcher& operator=(const CInterruptCatcher&) = delete;

 private:
  struct sigaction m_former {};
};

}  // namespace strova
