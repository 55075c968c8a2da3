/*
 * Checks the SEED block functions against published vectors, without chaining or padding. A key is
 * expanded once into round keys, and the same round keys then serve both encryption and
 * decryption. The vectors are kept as hex text, converted to bytes for the calls and back to text
 * for the comparison.
 */
#include "wire/seed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace strova {
namespace {

// Gives two lower-case digits for each byte, high half first. The vectors must be written in lower
// case too, since they are compared as text.
std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// Writes one byte for each two digits and does not check the size of out: 32 digits need room for
// 16 bytes.
void FromHex(const std::string& hex, uint8_t* out) {
  for (size_t i = 0; i < hex.size() / 2; ++i) out[i] = std::stoi(hex.substr(2 * i, 2), nullptr, 16);
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// The four test vectors of RFC 4269, appendix B.
constexpr Vector kVectors[] = {
    {"00000000000000000000000000000000", "000102030405060708090a0b0c0d0e0f",
     "5ebac6e0054e166819aff1cc6d346cdb"},
    {"000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
     "c11f22f20140505084483597e4370f43"},
    {"4706480851e61be85d74bfb3fd956185", "83a2f8a288641fb9a4e9a5cc2f131c7d",
     "ee54d13ebcae706d226bc3142cd40d4a"},
    {"28dbc3bc49ffd87dcfa509b11d422be7", "b41e6be2eba84a148e2eed84593c5ec7",
     "9b9b7bfcd1813cb95d0b3618f40f5122"},
};

TEST(SeedTest, RfcVectorsEncryptAndDecrypt) {
  for (const Vector& v : kVectors) {
    uint8_t key[16], plain[16], out[16], back[16];
    FromHex(v.key, key);
    FromHex(v.plain, plain);
    SeedRoundKeys round_keys;
    SeedKeySchedule(key, &round_keys);
    SeedEncryptBlock(round_keys, plain, out);
    EXPECT_EQ(Hex(out, 16), v.cipher) << "key " << v.key;
    SeedDecryptBlock(round_keys, out, back);
    EXPECT_EQ(Hex(back, 16), v.plain) << "key " << v.key;
  }
}

// Input and output are the same buffer here, so the block functions must have read the whole input
// before they overwrite it.
TEST(SeedTest, InPlaceBlocks) {
  const Vector& v = kVectors[2];
  uint8_t key[16], block[16];
  FromHex(v.key, key);
  FromHex(v.plain, block);
  SeedRoundKeys round_keys;
  SeedKeySchedule(key, &round_keys);
  SeedEncryptBlock(round_keys, block, block);
  EXPECT_EQ(Hex(block, 16), v.cipher);
  SeedDecryptBlock(round_keys, block, block);
  EXPECT_EQ(Hex(block, 16), v.plain);
}

}  // namespace
}  // namespace strova
