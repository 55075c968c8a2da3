// The texts strova2 shows people and reads from them: sizes, durations, the
// progress line, shell words, the path of a PWD reply.
#include <gtest/gtest.h>

#include "client/command_client.h"
#include "client/progress_meter.h"
#include "client/remote_commands.h"
#include "client/shell_words.h"
#include "client/size_text.h"

namespace strova {
namespace {

TEST(SizeTextTest, BinaryUnitsWithOneDecimal) {
  // The KiB cases sit on the rounding edge: 1048524 / 1024 is 1023.949 and still prints as 1023.9,
  // while 1048575 / 1024 would round to 1024.0 and so has to move up to 1.0 MiB.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},         {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},    {1048524, "1023.9 KiB"},  {1048575, "1.0 MiB"},
      {5ull << 30, "5.0 GiB"}, {~0ull, "16.0 EiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(HumanSize(bytes), text) << bytes;
}

TEST(SizeTextTest, DurationsInMinutesThenHours) {
  EXPECT_EQ(HumanDuration(0), "0:00");
  EXPECT_EQ(HumanDuration(61), "1:01");
  EXPECT_EQ(HumanDuration(3599), "59:59");
  EXPECT_EQ(HumanDuration(3600), "1:00:00");
  // 90061 is 25 x 3600 + 61: hours run past 24 and are not turned into days.
  EXPECT_EQ(HumanDuration(90061), "25:01:01");
}

TEST(ProgressMeterTest, LineShowsShareRateAndTimeLeft) {
  // 512 KiB moved in 2.0 s is 256 KiB/s, so the other 512 KiB need 2 s; half of the 24 bar cells
  // are filled. In the resumed case below, 768 of 1024 fills 18 cells, but the rate comes from the
  // 256 bytes moved in this run.
  EXPECT_EQ(CProgressMeter::Line("f", 512 << 10, 1 << 20, true, 2.0, 512 << 10),
            "f [############------------] 50% 512.0 KiB of 1.0 MiB  256.0 KiB/s  0:02 left");
  // Done: the elapsed time instead of the time left.
  EXPECT_EQ(CProgressMeter::Line("f", 1 << 20, 1 << 20, true, 4.0, 1 << 20),
            "f [########################] 100% 1.0 MiB of 1.0 MiB  256.0 KiB/s  0:04");
  // No total known (the plain classic path announces none).
  EXPECT_EQ(CProgressMeter::Line("f", 2048, 0, false, 1.0, 2048), "f 2.0 KiB  2.0 KiB/s  0:01");
  // A resumed download: bytes kept from before count as done, not into the rate.
  EXPECT_EQ(CProgressMeter::Line("f", 768, 1024, true, 1.0, 256),
            "f [##################------] 75% 768 B of 1.0 KiB  256 B/s  0:01 left");
}

TEST(ShellWordsTest, QuotesAndEscapesKeepBlanks) {
  // An empty pair of quotes still makes a word, and quoted and bare pieces that touch join into
  // one.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"  ls  ", {"ls"}},
      {"get \"a b.txt\" 'c d'", {"get", "a b.txt", "c d"}},
      {"mv a\\ b c", {"mv", "a b", "c"}},
      {"put \"say \\\"hi\\\"\"", {"put", "say \"hi\""}},
      {"rm ''", {"rm", ""}},
      {"cd x'y z'w", {"cd", "xy zw"}},
  };
  for (const auto& [line, words] : cases) {
    std::vector<std::string> got;
    std::string error;
    ASSERT_TRUE(SplitShellWords(line, &got, &error)) << line;
    EXPECT_EQ(got, words) << line;
  }
  std::vector<std::string> got;
  std::string error;
  // An open quote and a backslash with nothing after it are errors, not words cut short.
  EXPECT_FALSE(SplitShellWords("get \"open", &got, &error));
  EXPECT_FALSE(SplitShellWords("get a\\", &got, &error));
}

TEST(ShellWordsTest, EscapedWordsSplitBackWhole) {
  for (const std::string word : {"plain", "a b", "it's", "x\"y", "back\\slash", "\ttab"}) {
    std::vector<std::string> got;
    std::string error;
    // The "cd " in front shows that the escaped text stays a single argument; an unescaped leading
    // tab would be skipped as a blank.
    ASSERT_TRUE(SplitShellWords("cd " + EscapeShellWord(word), &got, &error)) << word;
    EXPECT_EQ(got, (std::vector<std::string>{"cd", word}));
  }
}

// -v shows every command line but the password.
TEST(CommandEchoTest, PasswordIsNeverShown) {
  // The mask has a fixed width, so it does not give away the password's length. Only a first word
  // that is exactly PASS, in either case, is masked.
  EXPECT_EQ(ShownCommandLine("PASS s3cret"), "PASS ****");
  EXPECT_EQ(ShownCommandLine("pass s3cret"), "PASS ****");
  EXPECT_EQ(ShownCommandLine("PASS"), "PASS ****");
  EXPECT_EQ(ShownCommandLine("USER ann"), "USER ann");
  EXPECT_EQ(ShownCommandLine("PASSWORD x"), "PASSWORD x");
  EXPECT_EQ(ShownCommandLine("RETR PASS s3cret"), "RETR PASS s3cret");
}

TEST(RemoteCommandsTest, QuotedPathOfPwdReply) {
  // The expected path is what lies between the first and the last quote of the line, so quotes
  // inside it survive undoubled.
  EXPECT_EQ(QuotedPath("257 \"/a b/c\" is current directory."), "/a b/c");
  EXPECT_EQ(QuotedPath("257 \"/say \"hi\"\" is current directory."), "/say \"hi\"");
  EXPECT_EQ(QuotedPath("257 no quotes"), "");
}

}  // namespace
}  // namespace strova
