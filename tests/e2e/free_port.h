// TCP ports that nothing listens on, for a test's server.
#pragma once

#include <cstdint>

namespace strova::e2e {

// A free port (bound and released once to check it), or 0 when none was
// found after some tries.
uint16_t FindFreePort();

// The first of `count` consecutive free ports (each bound and released once
// to check it), or 0 when none were found after some tries. They lie below
// the range the kernel gives outgoing connections, so that no client socket
// of a test running beside takes one before the server binds it, and they
// stay reserved for this program (see free_port.cc), so that no other test
// program picks them while it runs.
uint16_t FindFreePortRange(int count);

// True when nothing holds `port` (it could be bound and was released).
bool PortIsFree(uint16_t port);

}  // namespace strova::e2e
