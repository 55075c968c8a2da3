/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, the validity check, and the
 * cutting of text at whole characters.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace strova {
namespace {

TEST(TextTest, RoundTripsEveryPlane) {
  std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  std::u16string utf16;
  ASSERT_TRUE(Utf8ToUtf16(utf8, &utf16));
  EXPECT_EQ(utf16, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_TRUE(IsValidUtf8(utf8 + "plain ascii text" + utf8));
  std::string back;
  ASSERT_TRUE(Utf16ToUtf8(utf16, &back));
  EXPECT_EQ(back, utf8);
}

TEST(TextTest, RejectsInvalidUtf8) {
  // In order: an overlong form, an encoded surrogate, a value above U+10FFFF, a sequence cut
  // short, a lone continuation byte and a byte UTF-8 never uses.
  const char* cases[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "ab\xFF"};
  for (const char* c : cases) {
    std::u16string out = u"x";
    EXPECT_FALSE(Utf8ToUtf16(c, &out)) << c;
    // Eight plain bytes on either side make sure the fault is also found in the middle of ASCII
    // text.
    EXPECT_FALSE(IsValidUtf8(std::string("12345678") + c + "12345678")) << c;
    EXPECT_TRUE(out.empty());
  }
}

TEST(TextTest, RejectsUnpairedSurrogate) {
  std::string out;
  EXPECT_FALSE(Utf16ToUtf8(std::u16string{u'a', 0xD800}, &out));
  // Where Utf16ToUtf8 fails, ToUtf8 puts U+FFFD in place of the lone surrogate.
  EXPECT_EQ(ToUtf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
}

TEST(TextTest, PrefixEndsAtCharacterBoundary) {
  std::string s = "ab\xE2\x82\xAC";  // 5 bytes
  EXPECT_EQ(Utf8PrefixLength(s, 10), 5u);
  // The three-byte character starts at offset 2 and would need 5 bytes, so limits 3 and 4 both
  // fall back to 2.
  EXPECT_EQ(Utf8PrefixLength(s, 4), 2u);
  EXPECT_EQ(Utf8PrefixLength(s, 3), 2u);
  EXPECT_EQ(Utf8PrefixLength(s, 2), 2u);
}

}  // namespace
}  // namespace strova
