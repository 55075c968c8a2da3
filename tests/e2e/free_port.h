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

}  // namespace strova::e2e
