// The IPv4 addresses the data paths announce and check: the server's own
// address for the PASV reply, and the peer of a connected socket.
#pragma once

#include <cstdint>
#include <string>

namespace strova {

// The server's own dotted IPv4 address: the first IPv4 address of the host's
// interfaces that is up and not a loopback address, or "127.0.0.1" when there
// is none. (The host name often resolves to 127.0.1.1, which no other machine
// can reach.) Computed on the first call and kept for the life of the
// process. Any thread.
std::string GetLocalIPAddress();

// The dotted IPv4 address and port (host order) of fd's peer. False for an
// invalid socket or when the peer cannot be read.
bool GetPeerIPInfo(int fd, std::string* address, uint16_t* port);

// True for a dotted IPv4 address ("a.b.c.d", each part 0-255).
bool IsDottedIPv4(const std::string& text);

}  // namespace strova
