/*
 * Turns a text list of addresses and prefixes into entries of family, raw bytes and prefix length,
 * and tests an address by comparing its leading bits with each entry. Both sides go through
 * ParseAddress, so an IPv4 address written in its IPv6-mapped form matches its plain form.
 */
#include "net/trusted_proxies.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace strova {

bool TrustedProxies::ParseAddress(const std::string& text, int* family, uint8_t bytes[16]) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    *family = AF_INET;
    std::memcpy(bytes, &v4, 4);
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    *family = AF_INET;
    std::memcpy(bytes, &v6.s6_addr[12], 4);
    return true;
  }
  *family = AF_INET6;
  std::memcpy(bytes, &v6, 16);
  return true;
}

bool TrustedProxies::Parse(const std::string& text, TrustedProxies* out, std::string* bad) {
  TrustedProxies parsed;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of(", \t", pos);
    const std::string item = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    // Separators in a row, as in "a, b", leave empty items between them.
    if (item.empty()) continue;
    Entry entry;
    const size_t slash = item.find('/');
    const std::string address = item.substr(0, slash);
    bool ok = ParseAddress(address, &entry.family, entry.bytes);
    const int width = entry.family == AF_INET ? 32 : 128;
    entry.prefix = width;
    if (ok && slash != std::string::npos) {
      const std::string digits = item.substr(slash + 1);
      // At most three digits, so std::stoi can neither throw nor overflow.
      ok = !digits.empty() && digits.size() <= 3 && digits.find_first_not_of("0123456789") == std::string::npos;
      // A mapped address's prefix counts its 96 leading bits.
      const int mapped = entry.family == AF_INET && address.find(':') != std::string::npos ? 96 : 0;
      if (ok) entry.prefix = std::stoi(digits) - mapped;
      ok = ok && entry.prefix >= 0 && entry.prefix <= width;
    }
    if (!ok) {
      *bad = item;
      return false;
    }
    parsed.m_Entries.push_back(entry);
  }
  *out = std::move(parsed);
  return true;
}

bool TrustedProxies::Contains(const std::string& address) const {
  int family = 0;
  uint8_t bytes[16] = {};
  if (m_Entries.empty() || !ParseAddress(address, &family, bytes)) return false;
  for (const Entry& entry : m_Entries) {
    if (entry.family != family) continue;
    const int whole = entry.prefix / 8;
    const int rest = entry.prefix % 8;
    // With prefix 0 nothing is compared, so the entry matches every address of its family.
    if (std::memcmp(entry.bytes, bytes, static_cast<size_t>(whole)) != 0) continue;
    if (rest != 0) {
      const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
      if ((entry.bytes[whole] & mask) != (bytes[whole] & mask)) continue;
    }
    return true;
  }
  return false;
}

}  // namespace strova
