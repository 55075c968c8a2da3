// The PROXY protocol header (versions 1 and 2) that a load balancer sends
// ahead of a connection it relays, naming the member's own address. Parsed
// from the bytes read so far, so that a header arriving in pieces is taken
// as it comes; nothing past its end is ever needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace strova {

// The longest header of each version: a version 1 line with its CR LF, and
// the fixed part of version 2 with the longest address block it can name.
constexpr size_t kProxyV1MaxLength = 107;
constexpr size_t kProxyV2FixedLength = 16;
constexpr size_t kProxyV2MaxLength = kProxyV2FixedLength + 65535;

struct ProxyHeader {
  // True when the header names no relayed member (version 2 LOCAL, the
  // proxy's own health check; version 1 UNKNOWN; version 2 with an unspecified
  // family): the connection's own peer stands.
  bool local = false;
  // The member's address in the text form of AddressText, and its port.
  std::string source_address;
  uint16_t source_port = 0;
};

enum class ProxyParse {
  kIncomplete,  // a proper beginning of a header: more bytes are needed
  kComplete,    // a whole header, `length` bytes long
  kInvalid,     // not a header, or a malformed one (`error` says why)
};

struct ProxyHeaderResult {
  ProxyParse status = ProxyParse::kIncomplete;
  size_t length = 0;
  ProxyHeader header;
  const char* error = "";
};

// Parses the header at the start of bytes; bytes after a complete header are
// left alone.
ProxyHeaderResult ParseProxyHeader(std::string_view bytes);

// How many more bytes a version 2 header that begins with `have` (a proper
// beginning of one) needs at least, none of them past its end; 0 while the
// version is not known or for version 1, whose end is its line end.
size_t ProxyHeaderBytesWanted(std::string_view have);

}  // namespace strova
