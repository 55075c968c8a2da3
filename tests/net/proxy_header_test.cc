/*
 * Checks the PROXY header parser on byte strings alone, without sockets. A table covers complete,
 * incomplete and invalid input for versions 1 and 2, a second test cuts whole headers at each
 * possible length, and the last checks how many more bytes may be read. Together they fix what a
 * stream reader relies on: a header still arriving is never refused, and bytes after it are not
 * counted as part of it.
 */
#include "net/proxy_header.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/proxy_header_bytes.h"

namespace strova {
namespace {

// The length is passed because the literals contain zero bytes, at which a std::string built from
// the bare pointer would end.
std::string Bytes(const char* text, size_t length) { return std::string(text, length); }

TEST(ProxyHeader, ParsesEveryFormBalancersSend) {
  const std::string v2_signature = Bytes("\r\n\r\n\0\r\nQUIT\n", 12);
  // A TLV (type 0x04, NOOP, 3 bytes) that must be skipped, and an
  // authority TLV (0x02).
  const std::string tlvs = Bytes("\x04\x00\x03\x00\x00\x00\x02\x00\x04host", 14);
  // In the hand-built version 2 rows that are refused for their command, family or block size, the
  // two length bytes match what follows: \x00\xd8 is 216, with 216 zeros appended. Such a row is
  // therefore refused for its content and not because bytes are missing. Keep the two in step when
  // adding rows.
  struct Case {
    const char* name;
    std::string bytes;
    // Invalid is expected as soon as more bytes cannot help. "v2 version 1 byte" stops after 13
    // bytes and "v1 too long" has 114 bytes without a line end, yet neither may be reported as
    // incomplete.
    ProxyParse status;
    // Counts the header only, so "v1 then data" gives 32 although USER x follows. In version 2 it
    // is 16 fixed bytes plus the address block and TLVs: 16 + 12 = 28 for IPv4, 16 + 36 = 52 for
    // IPv6, and 28 + 14 = 42 with the TLVs above.
    size_t length;  // of a complete header
    // True when the header names no client to use: version 1 UNKNOWN, version 2 local, or an
    // unspecified family. Source and port then stay empty and 0, even if the header carries
    // addresses.
    bool local;
    const char* source;
    uint16_t port;
  } cases[] = {
      {"v1 tcp4", "PROXY TCP4 192.0.2.7 10.0.0.1 40000 55053\r\n", ProxyParse::kComplete, 43, false,
       "192.0.2.7", 40000},
      {"v1 tcp6", "PROXY TCP6 2001:db8::7 2001:db8::1 1 65535\r\n", ProxyParse::kComplete, 44, false,
       "2001:db8::7", 1},
      {"v1 tcp6 mapped", "PROXY TCP6 ::ffff:192.0.2.9 ::1 5 6\r\n", ProxyParse::kComplete, 37, false,
       "192.0.2.9", 5},
      {"v1 unknown", "PROXY UNKNOWN\r\n", ProxyParse::kComplete, 15, true, "", 0},
      {"v1 unknown with addresses", "PROXY UNKNOWN ffff:: ffff:: 1 2\r\n", ProxyParse::kComplete, 33, true, "", 0},
      {"v1 then data", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r\nUSER x\r\n", ProxyParse::kComplete, 32, false,
       "1.2.3.4", 1},
      {"v1 partial", "PROXY TCP4 1.2.3.4 5.6", ProxyParse::kIncomplete, 0, false, "", 0},
      {"v1 prefix", "PRO", ProxyParse::kIncomplete, 0, false, "", 0},
      {"v1 without CR", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n", ProxyParse::kInvalid, 0, false, "", 0},
      {"v1 family mismatch", "PROXY TCP4 ::1 ::1 1 2\r\n", ProxyParse::kInvalid, 0, false, "", 0},
      {"v1 bad address", "PROXY TCP4 1.2.3.256 5.6.7.8 1 2\r\n", ProxyParse::kInvalid, 0, false, "", 0},
      {"v1 port too big", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", ProxyParse::kInvalid, 0, false, "", 0},
      {"v1 port leading zero", "PROXY TCP4 1.2.3.4 5.6.7.8 01 2\r\n", ProxyParse::kInvalid, 0, false, "", 0},
      {"v1 four fields", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", ProxyParse::kInvalid, 0, false, "", 0},
      {"v1 six fields", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n", ProxyParse::kInvalid, 0, false, "", 0},
      {"v1 double space", "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n", ProxyParse::kInvalid, 0, false, "", 0},
      {"v1 udp", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", ProxyParse::kInvalid, 0, false, "", 0},
      {"v1 too long", "PROXY UNKNOWN " + std::string(100, 'x'), ProxyParse::kInvalid, 0, false, "", 0},
      {"v1 lower case", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n", ProxyParse::kInvalid, 0, false, "", 0},
      {"a command line", "USER member\r\n", ProxyParse::kInvalid, 0, false, "", 0},
      {"a length header", Bytes("\0\0\0\x10\0\0\0\0", 8), ProxyParse::kInvalid, 0, false, "", 0},
      {"empty", "", ProxyParse::kIncomplete, 0, false, "", 0},
      {"v2 tcp4", ProxyV2Header("198.51.100.4", 51234, "127.0.0.11", 55053), ProxyParse::kComplete, 28, false,
       "198.51.100.4", 51234},
      {"v2 tcp6", ProxyV2Header("2001:db8::4", 2, "2001:db8::1", 3), ProxyParse::kComplete, 52, false,
       "2001:db8::4", 2},
      {"v2 with TLVs", ProxyV2Header("198.51.100.4", 7, "127.0.0.11", 8, tlvs), ProxyParse::kComplete, 42, false,
       "198.51.100.4", 7},
      {"v2 then data", ProxyV2Header("198.51.100.4", 7, "127.0.0.11", 8) + "SESSION", ProxyParse::kComplete, 28,
       false, "198.51.100.4", 7},
      {"v2 local", ProxyV2Local(), ProxyParse::kComplete, 16, true, "", 0},
      {"v2 local with addresses", v2_signature + Bytes("\x20\x11\x00\x0c", 4) + std::string(12, '\x01'),
       ProxyParse::kComplete, 28, true, "", 0},
      {"v2 unspecified family", v2_signature + Bytes("\x21\x00\x00\x02xx", 6), ProxyParse::kComplete, 18, true,
       "", 0},
      {"v2 signature only", v2_signature, ProxyParse::kIncomplete, 0, false, "", 0},
      {"v2 missing address bytes", ProxyV2Header("1.2.3.4", 1, "5.6.7.8", 2).substr(0, 20),
       ProxyParse::kIncomplete, 0, false, "", 0},
      {"v2 bad signature", Bytes("\r\n\r\n\0\r\nQUIX\n\x21\x11\x00\x0c", 16) + std::string(12, '\0'),
       ProxyParse::kInvalid, 0, false, "", 0},
      {"v2 version 1 byte", v2_signature + Bytes("\x11", 1), ProxyParse::kInvalid, 0, false, "", 0},
      {"v2 command 2", v2_signature + Bytes("\x22\x11\x00\x0c", 4) + std::string(12, '\0'), ProxyParse::kInvalid,
       0, false, "", 0},
      {"v2 udp", v2_signature + Bytes("\x21\x12\x00\x0c", 4) + std::string(12, '\0'), ProxyParse::kInvalid, 0,
       false, "", 0},
      {"v2 unix", v2_signature + Bytes("\x21\x31\x00\xd8", 4) + std::string(216, '\0'), ProxyParse::kInvalid, 0,
       false, "", 0},
      {"v2 family 4", v2_signature + Bytes("\x21\x41\x00\x00", 4), ProxyParse::kInvalid, 0, false, "", 0},
      {"v2 tcp4 block too short", v2_signature + Bytes("\x21\x11\x00\x08", 4) + std::string(8, '\0'),
       ProxyParse::kInvalid, 0, false, "", 0},
      {"v2 tcp6 block too short", v2_signature + Bytes("\x21\x21\x00\x0c", 4) + std::string(12, '\0'),
       ProxyParse::kInvalid, 0, false, "", 0},
  };
  for (const Case& c : cases) {
    ProxyHeaderResult result = ParseProxyHeader(c.bytes);
    ASSERT_EQ(result.status, c.status) << c.name << ": " << result.error;
    // Length and header fields are compared for complete headers only; the values in other rows
    // are placeholders.
    if (c.status != ProxyParse::kComplete) continue;
    EXPECT_EQ(result.length, c.length) << c.name;
    EXPECT_EQ(result.header.local, c.local) << c.name;
    EXPECT_EQ(result.header.source_address, c.source) << c.name;
    EXPECT_EQ(result.header.source_port, c.port) << c.name;
  }
}

// A stream may deliver a header in pieces of any size, so calling a mere beginning invalid would
// drop a genuine connection.
TEST(ProxyHeader, EveryBeginningOfAHeaderWaitsForMore) {
  const std::string headers[] = {
      "PROXY TCP4 192.0.2.7 10.0.0.1 40000 55053\r\n",
      ProxyV2Header("2001:db8::4", 2, "2001:db8::1", 3, std::string(300, '\0')),
  };
  for (const std::string& header : headers) {
    // Starts at 0, so an empty input counts as a beginning too, and stops one byte short of the
    // whole header.
    for (size_t n = 0; n < header.size(); ++n) {
      EXPECT_EQ(ParseProxyHeader(header.substr(0, n)).status, ProxyParse::kIncomplete) << n;
    }
    EXPECT_EQ(ParseProxyHeader(header).status, ProxyParse::kComplete);
  }
}

// A result of 0 does not mean that the header is complete: it also comes back for empty input and
// for version 1, which states no length in advance. Completeness has to come from
// ParseProxyHeader.
TEST(ProxyHeader, Version2AsksForNoByteBeyondItsEnd) {
  const std::string header = ProxyV2Header("198.51.100.4", 7, "127.0.0.11", 8, std::string(5, '\0'));
  EXPECT_EQ(ProxyHeaderBytesWanted(""), 0u);
  EXPECT_EQ(ProxyHeaderBytesWanted("PROXY "), 0u);
  // The first byte already tells version 2 from version 1, but the block length is unknown until
  // the 16 fixed bytes are there, so only the missing 15 are asked for.
  EXPECT_EQ(ProxyHeaderBytesWanted(header.substr(0, 1)), 15u);
  // Now the length is known: the header has 16 + 12 + 5 = 33 bytes, so 17 are wanted after 16 and
  // 13 after 20.
  EXPECT_EQ(ProxyHeaderBytesWanted(header.substr(0, 16)), header.size() - 16);
  EXPECT_EQ(ProxyHeaderBytesWanted(header.substr(0, 20)), header.size() - 20);
  EXPECT_EQ(ProxyHeaderBytesWanted(header), 0u);
}

}  // namespace
}  // namespace strova
