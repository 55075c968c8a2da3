// Base64 of the cipher module: the standard alphabet with "=" padding for
// tokens, and the lenient decoder the clients' tokens have always been read
// with.
#include <array>
#include <cstring>

#include "wire/cipher_process.h"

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

// The two characters of every 12-bit value, so that three bytes take two
// look-ups.
constexpr std::array<char, 2 * 4096> MakePairTable() {
  std::array<char, 2 * 4096> table{};
  for (int v = 0; v < 4096; ++v) {
    table[2 * v] = kAlphabet[v >> 6];
    table[2 * v + 1] = kAlphabet[v & 63];
  }
  return table;
}

constexpr std::array<char, 2 * 4096> kPairs = MakePairTable();

inline uint32_t Value(char c) { return kDecode[static_cast<unsigned char>(c) & 0x7F]; }

// The three bytes of a group, byte by byte, so that a character outside the
// alphabet spoils only the bytes it contributes to.
inline void GroupBytes(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t* out) {
  out[0] = static_cast<uint8_t>(a << 2 | b >> 4);
  out[1] = static_cast<uint8_t>(b << 4 | c >> 2);
  out[2] = static_cast<uint8_t>(c << 6 | d);
}

}  // namespace

std::string CCipherProcess::Base64Encode(std::span<const uint8_t> data) {
  const size_t n = data.size();
  std::string text((n + 2) / 3 * 4, '\0');
  char* out = text.data();
  const uint8_t* in = data.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, out += 4) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(out, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(out + 2, &kPairs[2 * (v & 0xFFF)], 2);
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
  for (size_t g = 0; g + 1 < groups; ++g, src += 4, dst += 3) {
    const uint32_t a = Value(src[0]), b = Value(src[1]), c = Value(src[2]), d = Value(src[3]);
    if ((a | b | c | d) < 64) {
      const uint32_t v = a << 18 | b << 12 | c << 6 | d;
      dst[0] = static_cast<uint8_t>(v >> 16);
      dst[1] = static_cast<uint8_t>(v >> 8);
      dst[2] = static_cast<uint8_t>(v);
    } else {
      GroupBytes(a, b, c, d, dst);
    }
  }
  uint8_t tail[3];
  GroupBytes(Value(src[0]), Value(src[1]), Value(src[2]), Value(src[3]), tail);
  std::memcpy(dst, tail, last_bytes);
  return true;
}

}  // namespace strova
