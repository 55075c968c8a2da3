/*
 * Checks that FixedText formats numbers and text into a caller's buffer without overrunning it,
 * and that WriteAll delivers a whole block to a descriptor or reports failure.
 */
#include "platform/fixed_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>

namespace strova {
namespace {

TEST(FixedTextTest, Numbers) {
  struct Case {
    int64_t value;
    int min_digits;
    const char* text;
  };
  // min_digits pads with zeros but never cuts: 7 becomes 07 while 2024 stays whole. The smallest
  // int64_t has no positive counterpart in its type, so simply negating it would overflow.
  const Case cases[] = {
      {0, 1, "0"},
      {7, 2, "07"},
      {2024, 2, "2024"},
      {-5, 1, "-5"},
      {std::numeric_limits<int64_t>::min(), 1, "-9223372036854775808"},
      {std::numeric_limits<int64_t>::max(), 1, "9223372036854775807"},
  };
  for (const Case& c : cases) {
    char buffer[32];
    FixedText text(buffer, sizeof buffer);
    EXPECT_STREQ(text.Decimal(c.value, c.min_digits).c_str(), c.text) << c.value;
  }
  char wide[64];
  FixedText hex(wide, sizeof wide);
  EXPECT_STREQ(hex.Hex(0).Add(' ').Hex(0xdeadbeef).Add(' ').Hex(UINT64_MAX).c_str(),
               "0x0 0xdeadbeef 0xffffffffffffffff");
}

TEST(FixedTextTest, CutsWhatDoesNotFitAndStaysTerminated) {
  char buffer[8];
  FixedText text(buffer, sizeof buffer);
  // Eight bytes hold seven characters and the terminator: abc and defg fill them, h is dropped and
  // the number finds no room.
  text.Add("abc").Add("defgh", 5).Decimal(12345);
  EXPECT_STREQ(text.c_str(), "abcdefg");
  EXPECT_EQ(text.size(), 7u);
  text.Clear();
  EXPECT_STREQ(text.Add('x').c_str(), "x");
}

TEST(FixedTextTest, WriteAllWritesEveryByte) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string data(3000, 'z');
  // 3000 bytes fit into the pipe's buffer, so the write finishes although nobody is reading yet.
  EXPECT_TRUE(WriteAll(fds[1], data.data(), data.size()));
  // Without this close the read loop below would never see the end of the data and would block.
  close(fds[1]);
  std::string read_back;
  char chunk[512];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) read_back.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(read_back, data);
  EXPECT_FALSE(WriteAll(-1, "x", 1));
}

}  // namespace
}  // namespace strova
