/*
 * Recognises a PROXY header at the start of a buffer and takes the source address and port from
 * it. ParseProxyHeader picks the version by the first byte and hands over to ParseV1 or ParseV2,
 * which answer through Invalid, Incomplete or Complete. Nothing is kept between calls: after an
 * incomplete result the caller passes the whole buffer again with more bytes added, and parsing
 * starts over. ProxyHeaderBytesWanted looks at the version 2 length field so that a caller can
 * read up to the header's end and no further.
 */
#include "net/proxy_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "net/ip_info.h"

namespace strova {
namespace {

// Holds a NUL in the middle, so string functions would stop early; it is compared with memcmp over
// the separate length.
constexpr char kV2Signature[] = "\r\n\r\n\0\r\nQUIT\n";
constexpr size_t kV2SignatureLength = 12;
constexpr std::string_view kV1Prefix = "PROXY ";

// Only the pointer is stored, so error must outlive the result; the callers here pass string
// literals.
ProxyHeaderResult Invalid(const char* error) {
  ProxyHeaderResult result;
  result.status = ProxyParse::kInvalid;
  result.error = error;
  return result;
}

// A default result already has status kIncomplete and length 0.
ProxyHeaderResult Incomplete() { return ProxyHeaderResult(); }

ProxyHeaderResult Complete(size_t length, ProxyHeader header) {
  ProxyHeaderResult result;
  result.status = ProxyParse::kComplete;
  result.length = length;
  result.header = std::move(header);
  return result;
}

// True when text (one field of a version 1 line) is a port: 1 to 5 digits,
// no leading zero, at most 65535.
bool ParsePort(std::string_view text, uint16_t* port) {
  // Five digits keep value at or below 99999, so the sum cannot overflow. "0" passes, "080" does
  // not, and "65536" is caught by the range check after the loop.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// The address text of `text` in family `family`, empty when it is not one.
std::string ParseAddress(int family, std::string_view text) {
  // Leaves room for the NUL added below: inet_pton needs a terminated string, which a string_view
  // does not promise.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::string();
  char copy[INET6_ADDRSTRLEN];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  sockaddr_storage address{};
  address.ss_family = static_cast<sa_family_t>(family);
  void* target = family == AF_INET ? static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr)
                                   : static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr);
  if (inet_pton(family, copy, target) != 1) return std::string();
  // Version 2 addresses go through AddressText too, so both versions yield the same text form.
  return AddressText(reinterpret_cast<const sockaddr*>(&address));
}

// "PROXY TCP4 src dst sport dport\r\n", "PROXY TCP6 ...", "PROXY UNKNOWN...\r\n".
ProxyHeaderResult ParseV1(std::string_view bytes) {
  const size_t end = bytes.find('\n');
  if (end == std::string_view::npos) {
    // With no line feed in the first 107 bytes the line can no longer end within its limit, so
    // waiting for more is pointless.
    return bytes.size() >= kProxyV1MaxLength ? Invalid("version 1 line too long") : Incomplete();
  }
  // The buffer may hold more than the header: a line feed at index 106 makes a line of exactly 107
  // bytes and passes, one at 107 does not.
  if (end + 1 > kProxyV1MaxLength) return Invalid("version 1 line too long");
  if (end < 1 || bytes[end - 1] != '\r') return Invalid("version 1 line not ended by CR LF");
  // The prefix has been matched already, so the CR is at index 6 or later and the length cannot
  // wrap below zero. "PROXY \r\n" gives an empty line.
  std::string_view line = bytes.substr(kV1Prefix.size(), end - 1 - kV1Prefix.size());
  // Whatever follows UNKNOWN is ignored, as the protocol asks.
  if (line.substr(0, 7) == "UNKNOWN") {
    ProxyHeader header;
    header.local = true;
    return Complete(end + 1, header);
  }
  std::vector<std::string_view> fields;
  size_t pos = 0;
  // Splits at single spaces, so a doubled or trailing space yields an empty field and is refused
  // later. It stops at six fields, enough to know that the count is wrong.
  for (;;) {
    const size_t space = line.find(' ', pos);
    fields.push_back(line.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos));
    if (space == std::string_view::npos || fields.size() > 5) break;
    pos = space + 1;
  }
  if (fields.size() != 5) return Invalid("version 1 line without its five fields");
  int family;
  if (fields[0] == "TCP4") {
    family = AF_INET;
  } else if (fields[0] == "TCP6") {
    family = AF_INET6;
  } else {
    return Invalid("version 1 protocol neither TCP4, TCP6 nor UNKNOWN");
  }
  ProxyHeader header;
  header.source_address = ParseAddress(family, fields[1]);
  uint16_t destination_port = 0;
  // The destination address and port are checked for form but not kept.
  if (header.source_address.empty() || ParseAddress(family, fields[2]).empty()) {
    return Invalid("version 1 address not of its protocol");
  }
  if (!ParsePort(fields[3], &header.source_port) || !ParsePort(fields[4], &destination_port)) {
    return Invalid("version 1 port not a number up to 65535");
  }
  return Complete(end + 1, header);
}

ProxyHeaderResult ParseV2(std::string_view bytes) {
  // Compares only the bytes that have arrived, so a wrong byte is refused at once and a matching
  // beginning can wait for the rest.
  const size_t known = bytes.size() < kV2SignatureLength ? bytes.size() : kV2SignatureLength;
  if (std::memcmp(bytes.data(), kV2Signature, known) != 0) return Invalid("not a PROXY header");
  if (bytes.size() < kProxyV2FixedLength) {
    // The version and command byte is refused as soon as it is there.
    if (bytes.size() > 12 && (static_cast<uint8_t>(bytes[12]) >> 4) != 2) return Invalid("version 2 header of another version");
    return Incomplete();
  }
  const uint8_t version_command = static_cast<uint8_t>(bytes[12]);
  const uint8_t family_protocol = static_cast<uint8_t>(bytes[13]);
  // The length is big-endian and counts what follows the fixed 16 bytes: 0x01 and 0x02 give 258.
  // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended where char is
  // signed.
  const size_t length = (static_cast<size_t>(static_cast<uint8_t>(bytes[14])) << 8) | static_cast<uint8_t>(bytes[15]);
  if ((version_command >> 4) != 2) return Invalid("version 2 header of another version");
  const uint8_t command = version_command & 0x0F;
  if (command > 1) return Invalid("version 2 command neither LOCAL nor PROXY");
  const uint8_t family = family_protocol >> 4;
  const uint8_t protocol = family_protocol & 0x0F;
  if (family > 3 || protocol > 2) return Invalid("version 2 family or protocol unknown");
  // Checked after the fixed fields, so a header with a bad command or family is refused without
  // waiting for up to 65535 more bytes.
  if (bytes.size() < kProxyV2FixedLength + length) return Incomplete();
  const size_t total = kProxyV2FixedLength + length;
  ProxyHeader header;
  // A LOCAL header's addresses, and an unspecified family's, are ignored;
  // TLVs after the addresses are skipped.
  if (command == 0 || family == 0) {
    header.local = true;
    return Complete(total, header);
  }
  if (family == 3 || protocol != 1) return Invalid("version 2 header of a connection other than TCP");
  const char* block = bytes.data() + kProxyV2FixedLength;
  sockaddr_storage source{};
  if (family == 1) {
    // Two 4-byte addresses and two 2-byte ports make 12 bytes, with the source port at offset 8. A
    // greater length is allowed, as TLVs may follow.
    if (length < 12) return Invalid("version 2 address block too short");
    auto* v4 = reinterpret_cast<sockaddr_in*>(&source);
    v4->sin_family = AF_INET;
    // The bytes are in network order already, as sin_addr expects, so they are copied unswapped.
    std::memcpy(&v4->sin_addr, block, 4);
    // Puts the port together in host order: 0x1F and 0x90 give 8080.
    header.source_port = static_cast<uint16_t>((static_cast<uint8_t>(block[8]) << 8) | static_cast<uint8_t>(block[9]));
  } else {
    // The same layout with 16-byte addresses: 16 + 16 + 2 + 2 = 36, and the source port at offset
    // 32.
    if (length < 36) return Invalid("version 2 address block too short");
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&source);
    v6->sin6_family = AF_INET6;
    std::memcpy(&v6->sin6_addr, block, 16);
    header.source_port = static_cast<uint16_t>((static_cast<uint8_t>(block[32]) << 8) | static_cast<uint8_t>(block[33]));
  }
  header.source_address = AddressText(reinterpret_cast<const sockaddr*>(&source));
  if (header.source_address.empty()) return Invalid("version 2 address unreadable");
  return Complete(total, header);
}

}  // namespace

ProxyHeaderResult ParseProxyHeader(std::string_view bytes) {
  if (bytes.empty()) return Incomplete();
  // The version 2 signature begins with CR and the version 1 prefix with "P", so one byte decides.
  if (bytes[0] == '\r') return ParseV2(bytes);
  const size_t known = bytes.size() < kV1Prefix.size() ? bytes.size() : kV1Prefix.size();
  // "PRO" passes as a beginning and waits for more, while "GET" fails on its first byte.
  if (bytes.substr(0, known) != kV1Prefix.substr(0, known)) return Invalid("not a PROXY header");
  if (bytes.size() <= kV1Prefix.size()) return Incomplete();
  return ParseV1(bytes);
}

size_t ProxyHeaderBytesWanted(std::string_view have) {
  if (have.empty() || have[0] != '\r') return 0;
  // The length field sits in bytes 14 and 15, so the fixed part has to be complete first: with 1
  // byte held, 15 are wanted.
  if (have.size() < kProxyV2FixedLength) return kProxyV2FixedLength - have.size();
  const size_t length = (static_cast<size_t>(static_cast<uint8_t>(have[14])) << 8) | static_cast<uint8_t>(have[15]);
  const size_t total = kProxyV2FixedLength + length;
  // With the 16 fixed bytes held and a length of 12, the total is 28 and 12 more are wanted. The
  // comparison keeps the unsigned subtraction from wrapping when more than the header is held.
  return total > have.size() ? total - have.size() : 0;
}

}  // namespace strova
