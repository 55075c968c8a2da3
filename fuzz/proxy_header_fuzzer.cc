// The PROXY header parser, on what a trusted balancer (or a broken one) may
// send first. A complete header must lie inside the input, parse alike from
// exactly its own bytes, and name an address unless it is a local one; each
// shorter beginning of it must wait for more; and a version 2 beginning must
// ask for no byte past the header's end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/proxy_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace strova;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ProxyHeaderResult result = ParseProxyHeader(bytes);
  if (result.status == ProxyParse::kInvalid) {
    FUZZ_CHECK(result.error != nullptr && result.error[0] != '\0');
    return 0;
  }
  if (result.status == ProxyParse::kIncomplete) {
    FUZZ_CHECK(size < kProxyV2MaxLength);
    if (size > 0 && bytes[0] == '\r') {
      const size_t wanted = ProxyHeaderBytesWanted(bytes);
      FUZZ_CHECK(wanted > 0 && size + wanted <= kProxyV2MaxLength);
    }
    return 0;
  }
  FUZZ_CHECK(result.length > 0 && result.length <= size);
  FUZZ_CHECK(result.header.local || !result.header.source_address.empty());
  const ProxyHeaderResult exact = ParseProxyHeader(bytes.substr(0, result.length));
  FUZZ_CHECK(exact.status == ProxyParse::kComplete && exact.length == result.length);
  FUZZ_CHECK(exact.header.source_address == result.header.source_address);
  FUZZ_CHECK(exact.header.source_port == result.header.source_port);
  if (bytes[0] == '\r') FUZZ_CHECK(ProxyHeaderBytesWanted(bytes.substr(0, result.length)) == 0);
  // The beginnings just short of the end, and a few on the way.
  for (size_t n : {result.length - 1, result.length / 2, size_t{1}, size_t{15}}) {
    if (n >= result.length) continue;
    FUZZ_CHECK(ParseProxyHeader(bytes.substr(0, n)).status == ProxyParse::kIncomplete);
  }
  return 0;
}
