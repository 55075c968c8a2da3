// The addresses the data paths announce and check: the server's own IPv4
// address for the PASV reply, and the peer of a connected socket as text
// (IPv4 or IPv6), compared as text.
#pragma once

#include <cstdint>
#include <string>

struct sockaddr;

namespace strova {

// The server's own dotted IPv4 address: the first IPv4 address of the host's
// interfaces that is up and not a loopback address, or "127.0.0.1" when there
// is none. (The host name often resolves to 127.0.1.1, which no other machine
// can reach.) Computed on the first call and kept for the life of the
// process. Any thread.
std::string GetLocalIPAddress();

// The text of an IPv4 or IPv6 socket address (see NormalizedAddress); empty
// for another family.
std::string AddressText(const sockaddr* address);

// An address in the one text form that is compared: a v4-mapped IPv6
// address ("::ffff:127.0.0.1") as its dotted IPv4 address, an IPv6 address
// in its shortest form ("::1"); any other text as it is.
std::string NormalizedAddress(const std::string& text);

// True for a dotted IPv4 address ("a.b.c.d", each part 0-255).
bool IsDottedIPv4(const std::string& text);

}  // namespace strova
