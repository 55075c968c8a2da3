// Connections by hand to a server on 127.0.0.1 from another loopback
// address (any of 127/8 reaches it), for tests of what the server does with
// the peer's address.
#pragma once

#include <cstdint>

namespace strova::e2e {

// A TCP connection to 127.0.0.1:port from the local address `from`, with a
// receive timeout of 10 s and, when recv_buffer is not 0, that small a
// receive buffer (a peer that stops reading fills it at once); -1 when it
// failed.
int ConnectFrom(const char* from, uint16_t port, int recv_buffer = 0);

}  // namespace strova::e2e
