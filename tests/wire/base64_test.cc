#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/cipher_process.h"

namespace strova {
namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Decoded(const std::string& text) {
  std::vector<uint8_t> out;
  if (!CCipherProcess::Base64Decode(text, &out)) return "<fail>";
  return std::string(out.begin(), out.end());
}

// RFC 4648 section 10.
TEST(Base64Test, StandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(CCipherProcess::Base64Encode(Bytes(plain)), text);
    if (!plain.empty()) {
      EXPECT_EQ(Decoded(text), plain);
    }
  }
}

TEST(Base64Test, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n = 1; n <= all.size(); n += 37) {
    const std::string part = all.substr(0, n);
    const std::string text = CCipherProcess::Base64Encode(Bytes(part));
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(Decoded(text), part);
  }
}

TEST(Base64Test, LenientDecoding) {
  const std::pair<std::string, std::string> cases[] = {
      // Characters after the last whole group are ignored.
      {"Zm9vYg==xyz", "foob"},
      {"Zm9vx", "foo"},
      // Only the last group's "=" count; a third "=" means one byte.
      {"Zm=v", "f"},
      // The text ends at its first zero byte.
      {std::string("Zm9v\0Zm9v", 9), "foo"},
      // Characters are looked up by their low seven bits.
      {"\xDAm9v", "foo"},
      // Shorter than one group: nothing to read.
      {"", "<fail>"},
      {"Zg=", "<fail>"},
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(Decoded(text), plain) << text;
}

TEST(Base64Test, ForeignCharacterSpoilsOnlyItsGroup) {
  const std::string decoded = Decoded("Zm9v*m9vYmFy");
  ASSERT_EQ(decoded.size(), 9u);
  EXPECT_EQ(decoded.substr(0, 3), "foo");
  EXPECT_NE(decoded.substr(3, 3), "foo");
  EXPECT_EQ(decoded.substr(6), "bar");
}

}  // namespace
}  // namespace strova
