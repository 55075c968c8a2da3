// ListenAddress: the local address the service's listening sockets bind to
// ("Listen address" of the service key), so that an administrator can keep
// the service on one network. "0.0.0.0" is every IPv4 address (the default),
// "::" every address of both families (dual stack), anything else one IPv4
// or IPv6 address of the host.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace strova {

class ListenAddress {
 public:
  // Every IPv4 address.
  ListenAddress();

  // False when text is neither an IPv4 nor an IPv6 address. A v4-mapped IPv6
  // address ("::ffff:127.0.0.1") stands for its IPv4 address.
  static bool Parse(const std::string& text, ListenAddress* out);

  // The address as written in logs: "0.0.0.0", "::1".
  const std::string& text() const { return m_strText; }
  // "0.0.0.0:55053", "[::1]:55053".
  std::string WithPort(uint16_t port) const;
  // The dotted address when it is one IPv4 address, which PASV can announce;
  // empty for "0.0.0.0" and for IPv6 addresses.
  std::string SpecificIPv4() const;
  // True for one IPv6 address (not "::"): no IPv4 client reaches it.
  bool IsIPv6Only() const;
  // True for an IPv6 address, "::" included.
  bool IsIPv6() const { return m_Address.ss_family == AF_INET6; }

  // A TCP socket of `type_flags` (SOCK_CLOEXEC, SOCK_NONBLOCK) with
  // SO_REUSEADDR, bound to this address and port; on "::" it takes IPv4
  // connections as well. -1 with errno set and *step naming the failed step
  // ("socket", "setsockopt", "bind").
  int Bind(uint16_t port, int type_flags, const char** step) const;

 private:
  std::string m_strText;
  sockaddr_storage m_Address{};
  socklen_t m_nLength = 0;
};

}  // namespace strova
