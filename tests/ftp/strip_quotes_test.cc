#include "ftp/strip_quotes.h"

#include <gtest/gtest.h>

namespace strova {
namespace {

TEST(StripQuotesTest, QuotedAndBareArguments) {
  struct Case {
    const char* in;
    int result;
    const char* out;  // when usable
  } cases[] = {
      {"plain.txt", 1, "plain.txt"},
      {"  My File.txt \t", 1, "My File.txt"},
      {"\"My File.txt\"", 1, "My File.txt"},
      {"  \" padded \"  ", 1, " padded "},
      {"\"a\"", 1, "a"},
      {"\"say \"hi\" now\"", 1, "say \"hi\" now"},  // quotes inside stay
      {"\"\"\"", 1, "\""},
      {"", 1, ""},
      {"   ", 1, ""},
      {"\"", 0, nullptr},         // a lone quote
      {"\"\"", 0, nullptr},       // an empty pair
      {"  \"\"  ", 0, nullptr},
      {"\"open", 0, nullptr},     // no closing quote
      {"close\"", 0, nullptr},    // no opening quote
      {"a\"b\"", 0, nullptr},     // the first quote is not first
      {"\"a\"b", 0, nullptr},     // the last quote is not last
      {"mid\"dle", 0, nullptr},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(StripQuotes(&text), c.result) << "[" << c.in << "]";
    if (c.result == 1) {
      EXPECT_EQ(text, c.out) << "[" << c.in << "]";
    }
  }
}

}  // namespace
}  // namespace strova
