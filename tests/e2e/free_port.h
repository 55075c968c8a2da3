// TCP ports that nothing listens on, for a test's server.
#pragma once

#include <cstdint>

namespace strova::e2e {

// Binds an IPv4 socket to port 0 on every address, reads the port the kernel
// chose and closes the socket. Returns 0 when no port could be had.
uint16_t FindFreePort();

// The first of `count` consecutive free ports (each bound and released once
// to check it), or 0 when none were found after some tries.
uint16_t FindFreePortRange(int count);

// True when nothing holds `port` (it could be bound and was released).
bool PortIsFree(uint16_t port);

}  // namespace strova::e2e
