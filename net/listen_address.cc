/*
 * Turns address text into a stored socket address and binds TCP sockets to it. Parse sets the
 * sockaddr, its length and its text together, and the queries and Bind then go by the family
 * stored there. The stored port stays zero: Bind writes the port into a copy, so one object can
 * serve several ports.
 */
#include "net/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/ip_info.h"

namespace strova {

ListenAddress::ListenAddress() {
  auto* v4 = reinterpret_cast<sockaddr_in*>(&m_Address);
  v4->sin_family = AF_INET;
  v4->sin_addr.s_addr = htonl(INADDR_ANY);
  m_nLength = sizeof(sockaddr_in);
  m_strText = "0.0.0.0";
}

bool ListenAddress::Parse(const std::string& text, ListenAddress* out) {
  const std::string normal = NormalizedAddress(text);
  ListenAddress parsed;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, normal.c_str(), &v4) == 1) {
    // parsed starts as the constructor's IPv4 wildcard, so its family and length already fit and
    // only the address changes.
    reinterpret_cast<sockaddr_in*>(&parsed.m_Address)->sin_addr = v4;
  } else if (inet_pton(AF_INET6, normal.c_str(), &v6) == 1) {
    // Wipes the IPv4 layout before the same bytes are used as a sockaddr_in6, whose fields lie at
    // other offsets.
    parsed.m_Address = sockaddr_storage{};
    auto* address = reinterpret_cast<sockaddr_in6*>(&parsed.m_Address);
    address->sin6_family = AF_INET6;
    address->sin6_addr = v6;
    parsed.m_nLength = sizeof(sockaddr_in6);
  } else {
    // *out is written only on success, so a caller keeps its former address after a bad text.
    return false;
  }
  parsed.m_strText = normal;
  *out = parsed;
  return true;
}

std::string ListenAddress::WithPort(uint16_t port) const {
  // Without the brackets the port's colon could not be told from the colons of an IPv6 address.
  const std::string host = m_Address.ss_family == AF_INET6 ? "[" + m_strText + "]" : m_strText;
  return host + ":" + std::to_string(port);
}

std::string ListenAddress::SpecificIPv4() const {
  if (m_Address.ss_family != AF_INET) return std::string();
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&m_Address);
  return v4->sin_addr.s_addr == htonl(INADDR_ANY) ? std::string() : m_strText;
}

bool ListenAddress::IsIPv6Only() const {
  if (m_Address.ss_family != AF_INET6) return false;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&m_Address);
  // "::" is left out because Bind makes it dual stack, so IPv4 clients do reach it.
  return !IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr);
}

int ListenAddress::Bind(uint16_t port, int type_flags, const char** step) const {
  const int family = m_Address.ss_family;
  int fd = ::socket(family, SOCK_STREAM | type_flags, 0);
  if (fd < 0) {
    *step = "socket";
    return -1;
  }
  // A port freed a moment ago (its last connection in TIME_WAIT) can be
  // bound again at once.
  int on = 1;
  int off = 0;
  bool set = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
  // "::" is every address, IPv4 ones included, whatever the system default.
  if (set && family == AF_INET6) set = setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
  if (!set) {
    // close may overwrite errno, which the caller reads for the reason, so it is kept across the
    // call.
    const int error = errno;
    ::close(fd);
    errno = error;
    *step = "setsockopt";
    return -1;
  }
  sockaddr_storage address = m_Address;
  if (family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
  }
  // m_nLength is the size of the family's own structure, not of the whole sockaddr_storage.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), m_nLength) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    *step = "bind";
    return -1;
  }
  return fd;
}

}  // namespace strova
