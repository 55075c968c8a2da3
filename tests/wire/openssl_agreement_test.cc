// Checks the cipher module against an independent SEED-CBC: OpenSSL's, which
// Debian's OpenSSL 3 keeps in its legacy provider.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wire/cipher_process.h"
#include "wire/seed.h"

namespace strova {
namespace {

// Owns the OpenSSL providers, ciphers and one context that the encrypting methods share, so an
// object serves one call at a time. Check ok() first; the methods pass the fetched ciphers on
// without looking for null.
class OpenSslSeed {
 public:
  OpenSslSeed() {
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider by hand turns off OpenSSL's automatic loading of the default one, so it
    // has to be loaded explicitly beside "legacy".
    default_ = OSSL_PROVIDER_load(nullptr, "default");
    // The fetches must follow the provider loads. A fetch returns null when no loaded provider
    // offers the cipher, which ok() then reports.
    cbc_ = EVP_CIPHER_fetch(nullptr, "SEED-CBC", nullptr);
    ecb_ = EVP_CIPHER_fetch(nullptr, "SEED-ECB", nullptr);
    ctx_ = EVP_CIPHER_CTX_new();
  }
  ~OpenSslSeed() {
    // The context and ciphers go before the providers that implement them. The EVP free functions
    // accept null, so a half-built object is torn down as well.
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(ecb_);
    EVP_CIPHER_free(cbc_);
    if (default_) OSSL_PROVIDER_unload(default_);
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
  }
  bool ok() const { return cbc_ != nullptr && ecb_ != nullptr && ctx_ != nullptr; }

  // SEED-CBC with PKCS#7 padding and the fixed vector, then base64.
  std::string Encode(const std::string& key_text, const std::string& text) {
    // Padding adds at most one block: 16 bytes of text become 32, which is exactly text.size() +
    // 16.
    std::vector<uint8_t> out(text.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx_, cbc_, nullptr, Key(key_text), Iv()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx_, out.data(), &n, Bytes(text), static_cast<int>(text.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx_, out.data() + n, &tail), 1);
    out.resize(n + tail);
    // Four characters for each started group of three bytes, plus one for the zero byte that
    // EVP_EncodeBlock appends. 16 bytes need 24 + 1; the returned length is 24, so the resize
    // drops the zero.
    std::string token(4 * ((out.size() + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(token.data()), out.data(),
                                    static_cast<int>(out.size()));
    token.resize(len);
    return token;
  }

  // Raw SEED-CBC with the fixed vector and no padding.
  std::vector<uint8_t> EncryptRaw(const std::string& key_text, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(data.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx_, cbc_, nullptr, Key(key_text), Iv()), 1);
    // With padding off, the data must be a multiple of 16 bytes, or the final call below fails.
    // The caller's last byte thus stays the last byte of the plaintext.
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx_, out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx_, out.data() + n, &tail), 1);
    out.resize(n + tail);
    return out;
  }

  // ECB on a single block is the bare block cipher, with no vector and no chaining, and so
  // compares directly with SeedEncryptBlock. Without padding, the update call delivers the whole
  // block and no final call is needed.
  void EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx_, ecb_, nullptr, key, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx_, out, &n, in, 16), 1);
  }

 private:
  // OpenSSL receives only a pointer and reads 16 bytes, so the key text must hold at least that
  // many; FormatCipherKeyText forms exactly 16.
  static const unsigned char* Key(const std::string& key_text) {
    return reinterpret_cast<const unsigned char*>(key_text.data());
  }
  // Both sides use the module's own vector, so a change of that constant moves them together.
  static const unsigned char* Iv() { return reinterpret_cast<const unsigned char*>(kCipherIv); }
  static const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  }

  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  EVP_CIPHER* cbc_ = nullptr;
  EVP_CIPHER* ecb_ = nullptr;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

class OpenSslAgreementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the null ciphers are never
    // used.
    ASSERT_TRUE(openssl_.ok()) << "OpenSSL's legacy provider with SEED is not available";
  }
  OpenSslSeed openssl_;
};

// A random text of valid UTF-8 without zero bytes, mixing ASCII, two-, three-
// and four-byte characters.
std::string RandomText(std::mt19937& rng, size_t chars) {
  std::string text;
  // Three of the ten values choose multi-byte characters; the other seven fall to the ASCII
  // default.
  std::uniform_int_distribution<int> kind(0, 9);
  for (size_t i = 0; i < chars; ++i) {
    uint32_t cp;
    switch (kind(rng)) {
      case 0: cp = std::uniform_int_distribution<uint32_t>(0x80, 0x7FF)(rng); break;
      // This three-byte range ends below the surrogates at 0xD800, which are not valid UTF-8 and
      // would be refused by EncodeText.
      case 1: cp = std::uniform_int_distribution<uint32_t>(0xAC00, 0xD7A3)(rng); break;
      case 2: cp = std::uniform_int_distribution<uint32_t>(0x10000, 0x10FFFF)(rng); break;
      // Starts at 1 because EncodeText ends a text at its first zero byte, while OpenSSL would
      // encrypt all of it.
      default: cp = std::uniform_int_distribution<uint32_t>(1, 0x7F)(rng); break;
    }
    if (cp < 0x80) {
      text += static_cast<char>(cp);
    } else if (cp < 0x800) {
      text += static_cast<char>(0xC0 | (cp >> 6));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // The top 4, middle 6 and low 6 bits go into three bytes: 0xAC00 gives EA B0 80.
      text += static_cast<char>(0xE0 | (cp >> 12));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (cp >> 18));
      text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return text;
}

TEST_F(OpenSslAgreementTest, TableOfTextsAndKeyValues) {
  const std::string key_values[] = {"12345", "0", "-1", "2147483647", "-2147483648", "7", "  99"};
  // The texts of 15 and 16 bytes lie on either side of the block edge, where the padding changes
  // from one byte to a full block.
  const std::string texts[] = {
      "a",
      "USER demo",
      "PASS demo",
      "0123456789abcde",
      "0123456789abcdef",
      "227 Entering Passive Mode (127,0,0,1,214,220) (6F9619FF8B86D011B42D00C04FC964FF)",
      "230 User successfully logged in. (\"demo\" : /)",
      "MKD /\xEA\xB3\xB5\xEC\x9C\xA0\xED\x8F\xB4\xEB\x8D\x94",
      std::string(1024, 'k'),
  };
  for (const std::string& value : key_values) {
    const std::string key_text = FormatCipherKeyText(value);
    CCipherProcess cipher;
    ASSERT_TRUE(cipher.SetKey(key_text));
    for (const std::string& text : texts) {
      const std::string token = openssl_.Encode(key_text, text);
      EXPECT_EQ(cipher.EncodeText(text), token) << value << " / " << text;
      EXPECT_EQ(cipher.DecodeText(token), text) << value << " / " << text;
    }
  }
}

TEST_F(OpenSslAgreementTest, RandomTextsAndKeys) {
  // The generator starts from a constant, so the case number in a failure message leads back to
  // the same key and text on the next run.
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<int32_t> key_value(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<size_t> length(1, 700);
  for (int i = 0; i < 300; ++i) {
    const std::string key_text = FormatCipherKeyText(std::to_string(key_value(rng)));
    CCipherProcess cipher;
    ASSERT_TRUE(cipher.SetKey(key_text));
    const std::string text = RandomText(rng, length(rng));
    const std::string token = openssl_.Encode(key_text, text);
    ASSERT_EQ(cipher.EncodeText(text), token) << "case " << i;
    ASSERT_EQ(cipher.DecodeText(token), text) << "case " << i;
  }
}

// Arbitrary 16-byte keys and blocks reach every S-box entry and both halves of
// the key schedule, which key texts of digits and blanks alone do not.
TEST_F(OpenSslAgreementTest, RandomBlocksAndKeys) {
  std::mt19937 rng(4269);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 3000; ++i) {
    uint8_t key[16], in[16], ours[16], theirs[16], back[16];
    for (auto& b : key) b = static_cast<uint8_t>(byte(rng));
    for (auto& b : in) b = static_cast<uint8_t>(byte(rng));
    SeedRoundKeys round_keys;
    SeedKeySchedule(key, &round_keys);
    SeedEncryptBlock(round_keys, in, ours);
    openssl_.EncryptBlock(key, in, theirs);
    ASSERT_EQ(std::memcmp(ours, theirs, 16), 0) << "case " << i;
    // Our block has just been found equal to OpenSSL's, so this also checks decryption of a
    // ciphertext that OpenSSL produced.
    SeedDecryptBlock(round_keys, ours, back);
    ASSERT_EQ(std::memcmp(back, in, 16), 0) << "case " << i;
  }
}

// A peer's ciphertext whose padding bytes are not all equal: OpenSSL's own
// decryption would refuse it, the module reads only the last byte.
TEST_F(OpenSslAgreementTest, PeerPaddingCheckedByLastByteOnly) {
  const std::string key_text = FormatCipherKeyText("12345");
  CCipherProcess cipher;
  ASSERT_TRUE(cipher.SetKey(key_text));
  std::string block = "NOOP";
  // Four letters, eleven filler bytes and the final 0x0C make 16 bytes. The last byte says to drop
  // 12, which leaves the 4 bytes of "NOOP".
  block += std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", 11);
  block += '\x0C';
  // Encode would add a further block of proper padding after this one; the raw call leaves the
  // uneven bytes at the end.
  const std::vector<uint8_t> raw = openssl_.EncryptRaw(key_text, {block.begin(), block.end()});
  EXPECT_EQ(cipher.DecodeText(CCipherProcess::Base64Encode(raw)), "NOOP");
}

}  // namespace
}  // namespace strova
