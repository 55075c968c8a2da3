// The decoding of what clients send: DecodeText on any token and
// Base64Decode on any text. Neither may read or write out of bounds; a text
// DecodeText returns is UTF-8 without zero bytes and encodes back to a token
// that decodes to it again; base64 of any bytes decodes back to them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/text.h"
#include "wire/cipher_process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace strova;
  static CCipherProcess* cipher = [] {
    CCipherProcess* c = CCipherProcess::GetInstance();
    FUZZ_CHECK(c != nullptr && c->SetKey("      1234567890"));
    return c;
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string decoded = cipher->DecodeText(text);
  if (!decoded.empty()) {
    FUZZ_CHECK(IsValidUtf8(decoded));
    FUZZ_CHECK(decoded.find('\0') == std::string::npos);
    FUZZ_CHECK(cipher->DecodeText(cipher->EncodeText(decoded)) == decoded);
  }

  std::vector<uint8_t> bytes;
  if (CCipherProcess::Base64Decode(text, &bytes)) {
    // At most three bytes come of each group of four characters read.
    size_t groups = std::max<size_t>(1, text.substr(0, text.find('\0')).size() / 4);
    FUZZ_CHECK(bytes.size() <= groups * 3);
  }

  std::span<const uint8_t> raw(data, size);
  std::string encoded = CCipherProcess::Base64Encode(raw);
  std::vector<uint8_t> back;
  if (size == 0) {
    FUZZ_CHECK(encoded.empty());
  } else {
    FUZZ_CHECK(CCipherProcess::Base64Decode(encoded, &back));
    FUZZ_CHECK(back == std::vector<uint8_t>(data, data + size));
  }

  // What a client's text becomes as a token decodes back to the text.
  std::string line(text.substr(0, text.find('\0')));
  if (IsValidUtf8(line) && line.size() < kCipherStagingSize) {
    std::string token = cipher->EncodeText(line);
    FUZZ_CHECK(line.empty() == token.empty());
    if (!line.empty()) FUZZ_CHECK(cipher->DecodeText(token) == line);
  }
  return 0;
}
