/*
 * Finds the host's own IPv4 address once per process and converts socket addresses to text.
 * AddressText and NormalizedAddress end in the same inet_ntop formatting, so a peer's address and
 * a configured one compare equal as strings however the latter was spelled.
 */
#include "net/ip_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>

namespace strova {
namespace {

std::string HostIPv4Address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "127.0.0.1";
  std::string found;
  for (ifaddrs* it = list; it != nullptr && found.empty(); it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found = text;
  }
  freeifaddrs(list);
  return found.empty() ? "127.0.0.1" : found;
}

}  // namespace

std::string GetLocalIPAddress() {
  static std::once_flag once;
  static std::string address;
  // Concurrent first callers block until the lookup is done; later address changes go unnoticed.
  std::call_once(once, [] { address = HostIPv4Address(); });
  return address;
}

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return std::string();
    return text;
  }
  if (address->sa_family != AF_INET6) return std::string();
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
    if (inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text) == nullptr) return std::string();
    return text;
  }
  if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return std::string();
  return text;
}

std::string NormalizedAddress(const std::string& text) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  // Dotted IPv4 text fails this parse and returns unchanged, whereas "0:0:0:0:0:0:0:1" parses and
  // comes back as "::1".
  if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) != 1) return text;
  return AddressText(reinterpret_cast<const sockaddr*>(&v6));
}

bool IsDottedIPv4(const std::string& text) {
  in_addr parsed{};
  // inet_pton wants all four parts, so "10.1" is rejected.
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

}  // namespace strova
