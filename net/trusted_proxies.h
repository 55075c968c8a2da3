// TrustedProxies: the addresses of the load balancers whose connections begin
// with a PROXY header ("Trusted proxy addresses" of the service key): single
// IPv4 and IPv6 addresses and CIDR prefixes. Empty by default, when no
// connection is taken for a relayed one. Set before the engines start and
// only read after that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace strova {

class TrustedProxies {
 public:
  // Parses a list of entries separated by commas or white space, each an
  // address ("10.0.0.5", "fd00::5") or a prefix ("10.0.0.0/24",
  // "fd00::/64"). False, with *bad set to the first entry that is neither,
  // leaving *out alone.
  static bool Parse(const std::string& text, TrustedProxies* out, std::string* bad);

  bool empty() const { return m_Entries.empty(); }
  // True when address (a peer's text, as AddressText gives it) lies in one
  // of the entries. A v4-mapped IPv6 address counts as its IPv4 address.
  bool Contains(const std::string& address) const;

 private:
  struct Entry {
    int family = 0;
    uint8_t bytes[16] = {};
    int prefix = 0;
  };
  // The address text into family and bytes; false when it is none.
  static bool ParseAddress(const std::string& text, int* family, uint8_t bytes[16]);

  std::vector<Entry> m_Entries;
};

}  // namespace strova
