/*
 * Pins down the cipher module from the key text up to whole tokens: a decimal setting becomes a
 * sixteen-character key, a text is padded, encrypted and written as base64, and decoding runs the
 * same path backwards. The fixture keys one cipher with the value 12345; tests that need another
 * state make their own object or set a new key. The text calls report a refusal as an empty
 * string, while Encrypt and Decrypt return false. Raw Encrypt serves to build plaintexts that
 * EncodeText would refuse or cut.
 */
#include "wire/cipher_process.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace strova {
namespace {

// The span points into the caller's characters and owns nothing. A temporary string passed here
// lives until the end of the full expression, which is long enough for the calls below.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class CipherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cipher_.SetKey(FormatCipherKeyText("12345"))); }

  // A token whose single block decrypts to exactly `block` (16 bytes), so the
  // last plaintext byte is whatever the test wants as padding.
  std::string TokenOfRawBlock(const std::string& block) {
    // Encrypt adds a whole block of padding to a 16-byte input, giving 32 bytes. In CBC the first
    // block does not depend on the second, so cutting to 16 leaves the ciphertext of the given
    // block alone, and its own last byte is then read as padding.
    std::vector<uint8_t> cipher;
    EXPECT_TRUE(cipher_.Encrypt(Bytes(block), &cipher));
    cipher.resize(16);
    return CCipherProcess::Base64Encode(cipher);
  }

  CCipherProcess cipher_;
};

// Leading white space and a sign are accepted, reading stops at the first character that is no
// digit, and text without a number counts as 0. Values outside 32 bits are clamped, so 99999999999
// gives 2147483647. The number is right-aligned with blanks; even the longest, -2147483648 with 11
// characters, leaves five of them.
TEST(CipherKeyTextTest, FormsSixteenCharactersLikeStrtolAndPercent16d) {
  const std::pair<std::string, std::string> cases[] = {
      {"12345", "           12345"},
      {"5", "               5"},
      {"-1", "              -1"},
      {"  \t+42abc", "              42"},
      {"abc", "               0"},
      {"", "               0"},
      {"2147483647", "      2147483647"},
      {"99999999999", "      2147483647"},
      {"-2147483648", "     -2147483648"},
      {"-99999999999", "     -2147483648"},
      {"0012", "              12"},
  };
  for (const auto& [value, key] : cases) EXPECT_EQ(FormatCipherKeyText(value), key) << value;
}

TEST(CipherProcessNoKeyTest, EverythingFailsWithoutKey) {
  CCipherProcess cipher;
  std::vector<uint8_t> out;
  EXPECT_FALSE(cipher.Encrypt(Bytes("hello"), &out));
  // Sixteen bytes are one whole block, so the length cannot be the reason for this refusal; only
  // the absent key can.
  EXPECT_FALSE(cipher.Decrypt(std::vector<uint8_t>(16), &out));
  EXPECT_EQ(cipher.EncodeText("hello"), "");
  EXPECT_EQ(cipher.DecodeText("AAAAAAAAAAAAAAAAAAAAAA=="), "");
  // A key text of the wrong length is refused, and the next call shows that the refusal leaves the
  // object without a key.
  EXPECT_FALSE(cipher.SetKey("too short"));
  EXPECT_EQ(cipher.EncodeText("hello"), "");
}

TEST_F(CipherProcessTest, EmptyTextAndTokenGiveEmpty) {
  EXPECT_EQ(cipher_.EncodeText(""), "");
  EXPECT_EQ(cipher_.DecodeText(""), "");
}

// Padding adds 1 to 16 bytes, and base64 turns each started group of three bytes into four
// characters. 15 bytes become 16 and then 24 characters; 16 bytes get a full extra block, so 32
// and then 44; 32 bytes become 48 and then 64.
TEST_F(CipherProcessTest, TokenSizesFollowThePadding) {
  const std::pair<std::string, size_t> cases[] = {
      {"a", 24}, {std::string(15, 'x'), 24}, {std::string(16, 'x'), 44},
      {std::string(31, 'x'), 44}, {std::string(32, 'x'), 64},
  };
  for (const auto& [text, size] : cases) {
    const std::string token = cipher_.EncodeText(text);
    EXPECT_EQ(token.size(), size) << text.size();
    EXPECT_EQ(cipher_.DecodeText(token), text);
  }
  // A 16-byte ciphertext leaves one byte in its last base64 group, which is written as two
  // characters and "==".
  EXPECT_TRUE(cipher_.EncodeText(std::string(15, 'x')).ends_with("=="));

  std::vector<uint8_t> out;
  ASSERT_TRUE(cipher_.Encrypt(Bytes(std::string(16, 'x')), &out));
  EXPECT_EQ(out.size(), 32u);
  std::vector<uint8_t> plain;
  ASSERT_TRUE(cipher_.Decrypt(out, &plain));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), std::string(16, 'x'));
}

TEST_F(CipherProcessTest, TextsRoundTrip) {
  const std::string texts[] = {
      "USER demo",
      "PASS secret\r\n",
      "CWD /\xEA\xB3\xB5\xEC\x9C\xA0 \xED\x8F\xB4\xEB\x8D\x94",        // Korean folder name
      "RETR /\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.docx",              // Cyrillic
      "STOR /\xF0\x9F\x98\x80 smile.txt",                                 // outside the BMP
      std::string(1000, 'q'),
      std::string(100000, 'z'),
  };
  for (const std::string& text : texts) {
    const std::string token = cipher_.EncodeText(text);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(token.size() % 4, 0u);
    EXPECT_EQ(token.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // This holds because the starting vector is fixed and no chaining state is carried from one
    // call to the next.
    EXPECT_EQ(cipher_.EncodeText(text), token) << "same text, same token";
    EXPECT_EQ(cipher_.DecodeText(token), text);
  }
}

// "5" and "   +5" both form fifteen blanks followed by a 5, hence the same key. The same sixteen
// characters in another order are a different key, because the blanks are key bytes like the
// digit.
TEST_F(CipherProcessTest, KeyTextBytesIncludeTheBlanks) {
  CCipherProcess other;
  ASSERT_TRUE(other.SetKey("5               "));
  CCipherProcess same;
  ASSERT_TRUE(same.SetKey(FormatCipherKeyText("   +5")));
  // Setting a key on an object that has one replaces it; the fixture's 12345 no longer applies
  // from here on.
  ASSERT_TRUE(cipher_.SetKey(FormatCipherKeyText("5")));
  const std::string token = cipher_.EncodeText("LIST /");
  EXPECT_EQ(same.EncodeText("LIST /"), token);
  EXPECT_NE(other.EncodeText("LIST /"), token);
  // A wrong key may yield the empty string or other characters, depending on what the last byte
  // happens to be, so the test asks only that the text does not come back.
  EXPECT_NE(other.DecodeText(token), "LIST /");
}

// The last plaintext byte n says how many bytes to drop and must be 1 to 16. With n = 5 the first
// 16 - 5 = 11 bytes remain, whatever the other dropped bytes hold.
TEST_F(CipherProcessTest, OnlyTheLastPaddingByteIsChecked) {
  const std::pair<std::string, std::string> cases[] = {
      // Last byte 5, the four before it are not 5: still the first 11 bytes.
      {std::string("hello world") + "abc" + "d\x05", "hello world"},
      {std::string("0123456789abcde") + "\x01", "0123456789abcde"},
      // Sixteen bytes of padding: the empty text.
      {std::string(16, '\x10'), ""},
      // Last byte 0 or above 16: no text.
      {std::string("0123456789abcde") + '\0', ""},
      {std::string("0123456789abcde") + "\x11", ""},
      {std::string("0123456789abcde") + "\xFF", ""},
  };
  for (const auto& [block, text] : cases) {
    ASSERT_EQ(block.size(), 16u);
    EXPECT_EQ(cipher_.DecodeText(TokenOfRawBlock(block)), text);
  }
  std::vector<uint8_t> plain;
  std::vector<uint8_t> cipher;
  // DecodeText gives "" both for an empty text and for a failure. Decrypting the 0x11 case
  // directly shows that it is a failure.
  ASSERT_TRUE(cipher_.Encrypt(Bytes(std::string("0123456789abcde") + "\x11"), &cipher));
  cipher.resize(16);
  EXPECT_FALSE(cipher_.Decrypt(cipher, &plain));
}

TEST_F(CipherProcessTest, TextsEndAtTheirFirstZeroByte) {
  // A plaintext with a zero byte decodes only up to it.
  std::vector<uint8_t> cipher;
  // The explicit length 7 keeps the bytes after the zero; without it the view would end at "abc"
  // and the test would prove nothing.
  ASSERT_TRUE(cipher_.Encrypt(Bytes(std::string_view("abc\0def", 7)), &cipher));
  EXPECT_EQ(cipher_.DecodeText(CCipherProcess::Base64Encode(cipher)), "abc");
  // A text to encode ends at its first zero byte as well.
  EXPECT_EQ(cipher_.EncodeText(std::string_view("ab\0cd", 5)), cipher_.EncodeText("ab"));
  EXPECT_EQ(cipher_.EncodeText(std::string_view("\0cd", 3)), "");
}

// After base64 decoding, the ciphertext must be a nonzero multiple of 16 bytes. The c15 and c17
// tokens are well-formed base64 and fail on that rule alone, and so does the first 20 characters
// of a good token, which hold 15 bytes.
TEST_F(CipherProcessTest, MalformedTokensGiveEmpty) {
  const std::string good = cipher_.EncodeText("NOOP");
  std::vector<uint8_t> c15(15, 'a'), c17(17, 'a');
  const std::string cases[] = {
      "A", "AAA",                          // shorter than one group
      "AAAA",                              // three bytes: no whole block
      CCipherProcess::Base64Encode(c15),   // 15 bytes
      CCipherProcess::Base64Encode(c17),   // 17 bytes
      good.substr(0, 20),                  // a block cut short
      std::string(good.size(), '*'),       // nothing of the alphabet
  };
  for (const std::string& token : cases) EXPECT_EQ(cipher_.DecodeText(token), "") << token;
}

// The two characters of a line end are less than a base64 group and are ignored, a zero byte ends
// the token, and the top bit of a character is masked off before lookup.
TEST_F(CipherProcessTest, LenientTokensStillDecode) {
  const std::string token = cipher_.EncodeText("PWD");
  EXPECT_EQ(cipher_.DecodeText(token + "\r\n"), "PWD");
  EXPECT_EQ(cipher_.DecodeText(token + std::string("\0junk", 5)), "PWD");
  std::string high = token;
  high[3] = static_cast<char>(high[3] | 0x80);
  EXPECT_EQ(cipher_.DecodeText(high), "PWD");
}

TEST_F(CipherProcessTest, TextsMustBeUtf8) {
  EXPECT_EQ(cipher_.EncodeText("caf\xE9"), "");              // Latin-1, not UTF-8
  EXPECT_EQ(cipher_.EncodeText("\xED\xA0\x80"), "");         // a surrogate
  EXPECT_EQ(cipher_.EncodeText("\xC0\xAF"), "");             // overlong "/"
  std::vector<uint8_t> cipher;
  // Encrypt takes arbitrary bytes, so it can produce a token that decrypts properly but holds
  // broken UTF-8. The check on decoding therefore has to come after decryption.
  ASSERT_TRUE(cipher_.Encrypt(Bytes("LIST \xF0\x9F\x98"), &cipher));  // cut short
  EXPECT_EQ(cipher_.DecodeText(CCipherProcess::Base64Encode(cipher)), "");
}

TEST_F(CipherProcessTest, StagingSizeLimitsTextsAndTokens) {
  // One byte below the staging size is the longest text that encodes; one more is refused.
  const std::string largest(kCipherStagingSize - 1, 'a');
  const std::string token = cipher_.EncodeText(largest);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(cipher_.EncodeText(largest + "a"), "");
  EXPECT_EQ(cipher_.DecodeText(std::string(kCipherStagingSize, 'A')), "");
  // A token is 4/3 the size of its ciphertext, so the limit on token length is the tighter one for
  // a round trip. The 64 bytes held back are worth about 85 characters, more than the up to 16
  // padding bytes and the base64 rounding use up.
  const std::string near_limit(kCipherStagingSize / 4 * 3 - 64, 'b');
  const std::string near_token = cipher_.EncodeText(near_limit);
  ASSERT_LT(near_token.size(), kCipherStagingSize);
  EXPECT_EQ(cipher_.DecodeText(near_token), near_limit);
}

// Texts of every length around the block edges, in pairs of unequal length
// and with refused ones between them: each token is the single call's.
TEST_F(CipherProcessTest, ManyTextsAtOnceGiveTheSingleTokens) {
  std::vector<std::string> texts;
  // Lengths 0 to 50 pass the block edges at 16, 32 and 48 from both sides. The letter changes with
  // the length, so tokens that end up in the wrong slot do not match by accident.
  for (size_t n = 0; n <= 50; ++n) texts.push_back(std::string(n, static_cast<char>('a' + n % 26)));
  texts.push_back("\xff\xfe not UTF-8");
  texts.push_back("line before zero\0ignored");
  texts.push_back(std::string(kCipherStagingSize, 'x'));
  texts.push_back("\xed\x95\x9c\xea\xb8\x80 folder");
  // The full list has 55 texts, so the counts 55, 54, 1 and 0 cover a last text with and without a
  // partner, a lone text and an empty list.
  for (size_t odd : {texts.size(), texts.size() - 1, size_t{1}, size_t{0}}) {
    std::vector<std::string> some(texts.begin(), texts.begin() + static_cast<long>(odd));
    std::vector<std::string> tokens;
    cipher_.EncodeTexts(some, &tokens);
    ASSERT_EQ(tokens.size(), some.size());
    for (size_t i = 0; i < some.size(); ++i) {
      EXPECT_EQ(tokens[i], cipher_.EncodeText(some[i])) << "text " << i << " of " << odd;
    }
  }
  CCipherProcess no_key;
  std::vector<std::string> tokens;
  no_key.EncodeTexts({"a", "b"}, &tokens);
  // Without a key the result still has one entry for each text, all empty, so callers can go on
  // matching by index.
  EXPECT_EQ(tokens, std::vector<std::string>(2));
}

TEST(CipherSingletonTest, OneInstanceForAllThreads) {
  // Sized before the threads start, so no reallocation happens and each thread writes only its own
  // slot. The slots are read after the joins, which makes a lock unnecessary.
  std::vector<CCipherProcess*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = CCipherProcess::GetInstance(); });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(std::set<CCipherProcess*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(CCipherProcess::GetInstance(), seen[0]);
}

// Eight threads share the fixture's one cipher object, whose key is set beforehand and not changed
// while they run. Each counts failures in its own element, and the expectations are checked on the
// main thread after the joins.
TEST_F(CipherProcessTest, ThreadsEncodeAndDecodeAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([this, &failures, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string text = "RETR /folder " + std::to_string(t) + "/" + std::to_string(i);
        if (cipher_.DecodeText(cipher_.EncodeText(text)) != text) ++failures[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace strova
