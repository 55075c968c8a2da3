#include "log/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace strova {
namespace {

TEST(LogText, ClientTextIsCutAtTheLimitOnACharacterBoundary) {
  const std::string e_acute = "\xC3\xA9";
  std::string long_wide;
  for (size_t i = 0; i < kLogTextLimit + 1; ++i) long_wide += e_acute;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"alice", "alice"},
      {std::string(kLogTextLimit, 'a'), std::string(kLogTextLimit, 'a')},
      {std::string(30000, 'a'), std::string(kLogTextLimit, 'a') + kLogTextCutMarker},
      // Characters, not bytes, count; no character is split.
      {long_wide, long_wide.substr(0, 2 * kLogTextLimit) + kLogTextCutMarker},
  };
  for (const Case& c : cases) EXPECT_EQ(LogText(c.in), c.out) << c.in.size();
}

TEST(LogText, ControlCharactersAreEscapedAndEverythingElseKept) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ann\r\n[00:00:00:0] (1) [INFO] fake", "ann\\r\\n[00:00:00:0] (1) [INFO] fake"},
      {"a\tb", "a\\tb"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"esc\x1b[2Jdel\x7f", "esc\\x1B[2Jdel\\x7F"},
      // NEL, the line and paragraph separators: line breaks to some viewers.
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9", "a\\u0085b\\u2028c\\u2029"},
      // Printable text, backslashes and other characters stay as they are.
      {"\\\\Team\\Docs \xC3\xA9\xE2\x80\xA6 \xED\x95\x9C", "\\\\Team\\Docs \xC3\xA9\xE2\x80\xA6 \xED\x95\x9C"},
      // Invalid UTF-8 is kept (the log's UTF-16 conversion shows it as U+FFFD).
      {"bad\xC3", "bad\xC3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeLogText(c.in), c.out) << c.in;
    EXPECT_EQ(LogText(c.in), c.out) << c.in;
  }
}

TEST(LogText, CutCountsTheClientsCharactersBeforeEscaping) {
  // 256 line feeds are kept, escaped; the 257th is cut.
  EXPECT_EQ(LogText(std::string(kLogTextLimit + 1, '\n')),
            [] {
              std::string escaped;
              for (size_t i = 0; i < kLogTextLimit; ++i) escaped += "\\n";
              return escaped + kLogTextCutMarker;
            }());
  EXPECT_EQ(LogSessionId("\r\nAB-rest"), "\\r\\nAB****");
}

}  // namespace
}  // namespace strova
