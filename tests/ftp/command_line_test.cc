/*
 * Checks, from one table, how a received line is split into an upper-case command and a trimmed
 * argument.
 */
#include "ftp/command_line.h"

#include <gtest/gtest.h>

namespace strova {
namespace {

TEST(SplitCommandLine, Table) {
  struct Case {
    const char* line;
    const char* command;
    const char* argument;
  };
  // The command ends at the first blank, so " LIST" has an empty one, yet a leading tab is
  // skipped; a carriage return inside a name is removed.
  const Case cases[] = {
      {"LIST", "LIST", ""},
      {"list\r\n", "LIST", ""},
      {"CWD  my dir \r\n", "CWD", "my dir"},
      {" LIST", "", "LIST"},
      {"", "", ""},
      {"RETR a\rb.txt", "RETR", "ab.txt"},
      {"USER \t alice \t", "USER", "alice"},
      {"\tNOOP", "NOOP", ""},
      {"Stor x y  ", "STOR", "x y"},
      {"mkd", "MKD", ""},
  };
  for (const Case& c : cases) {
    CommandLine out = SplitCommandLine(c.line);
    EXPECT_EQ(out.command, c.command) << c.line;
    EXPECT_EQ(out.argument, c.argument) << c.line;
  }
}

}  // namespace
}  // namespace strova
