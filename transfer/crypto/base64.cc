// Base64 of the cipher module: the standard alphabet with "=" padding for
// tokens, and the lenient decoder the clients' tokens have always been read
// with.
#include <array>

#include "transfer/crypto/cipher_process.h"

namespace strova {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each character by its low seven bits; all ones outside the alphabet,
// which spoils the bytes it contributes to.
constexpr std::array<uint32_t, 128> MakeDecodeTable() {
  std::array<uint32_t, 128> table{};
  for (auto& v : table) v = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<uint32_t, 128> kDecode = MakeDecodeTable();

inline uint32_t Value(char c) { return kDecode[static_cast<unsigned char>(c) & 0x7F]; }

}  // namespace

std::string CCipherProcess::Base64Encode(std::span<const uint8_t> data) {
  const size_t n = data.size();
  std::string text((n + 2) / 3 * 4, '\0');
  char* out = text.data();
  const uint8_t* in = data.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, out += 4) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t{in[i]} << 16;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
  } else if (n - i == 2) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = '=';
  }
  return text;
}

bool CCipherProcess::Base64Decode(std::string_view text, std::vector<uint8_t>* out) {
  text = text.substr(0, text.find('\0'));
  // Shorter than one group there is nothing to read without passing the end.
  if (text.size() < 4) return false;
  const size_t groups = text.size() / 4;
  const char* last = text.data() + (groups - 1) * 4;
  const size_t last_bytes = last[2] == '=' ? 1 : last[3] == '=' ? 2 : 3;
  out->resize((groups - 1) * 3 + last_bytes);
  uint8_t* dst = out->data();
  const char* src = text.data();
  for (size_t g = 0; g < groups; ++g, src += 4) {
    const uint32_t a = Value(src[0]), b = Value(src[1]), c = Value(src[2]), d = Value(src[3]);
    const uint8_t bytes[3] = {static_cast<uint8_t>(a << 2 | b >> 4),
                              static_cast<uint8_t>(b << 4 | c >> 2),
                              static_cast<uint8_t>(c << 6 | d)};
    const size_t count = g + 1 < groups ? 3 : last_bytes;
    for (size_t k = 0; k < count; ++k) *dst++ = bytes[k];
  }
  return true;
}

}  // namespace strova
