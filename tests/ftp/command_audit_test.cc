/*
 * Checks the audit helpers as plain functions, with no server or connection: the path a command
 * names, the code a reply carries, and which command ids are audited.
 */
#include "ftp/command_audit.h"

#include <gtest/gtest.h>

#include <string>

#include "ftp/command_table.h"

namespace strova {
namespace {

TEST(CommandAudit, PathsAreTheVirtualPathsTheMemberNames) {
  struct Case {
    const char* current;
    const char* argument;
    const char* path;
  };
  // An argument with a leading slash replaces the current directory, while others are appended to
  // it. Backslashes count as separators, repeated ones collapse, and ".." stops at the root, so
  // "../../../x" from "/docs" gives "/x".
  const Case cases[] = {
      {"/", "a.txt", "/a.txt"},
      {"/docs", "a.txt", "/docs/a.txt"},
      {"/docs", "/Top/B.txt", "/Top/B.txt"},
      {"/docs/sub", "../x", "/docs/x"},
      {"/docs", "../../../x", "/x"},
      {"/docs", "", "/docs"},
      {"/", "", "/"},
      {"/", "..", "/"},
      {"/docs", "a\\b\\\\c.txt", "/docs/a/b/c.txt"},
      {"/docs", "./a//b/", "/docs/a/b"},
      // A newline is a name's character like any other; the line escapes it.
      {"/", "new\nline", "/new\nline"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AuditPath(c.current, c.argument), c.path) << c.current << " " << c.argument;
  }
}

TEST(CommandAudit, ReplyCodesAreReadFromTheReplyText) {
  EXPECT_EQ(ReplyCodeOf("550 File not found. (8)"), 550);
  EXPECT_EQ(ReplyCodeOf("226 Transfer complete."), 226);
  // Zero stands for no code: this text is too short, and the next one does not start with a digit.
  EXPECT_EQ(ReplyCodeOf("22"), 0);
  EXPECT_EQ(ReplyCodeOf("x50 no"), 0);
}

TEST(CommandAudit, FileCommandsAndPassAreAuditedListingsAndNavigationNot) {
  for (int32_t id : {CMD_PASS, CMD_RETR, CMD_STOR, CMD_APPE, CMD_DELE, CMD_MKD, CMD_RMD, CMD_DLD,
                     CMD_RNFR, CMD_RNTO}) {
    // The streamed id tells which command failed, since the loop shares one expectation.
    EXPECT_TRUE(IsAuditedCommand(id)) << id;
  }
  for (int32_t id : {CMD_USER, CMD_LIST, CMD_LTPN, CMD_CWD, CMD_PWD, CMD_PASV, CMD_REST, CMD_DISK,
                     CMD_TYPE, CMD_SYST}) {
    EXPECT_FALSE(IsAuditedCommand(id)) << id;
  }
}

}  // namespace
}  // namespace strova
