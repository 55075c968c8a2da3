/*
 * Checks how CombineFolderAuthority turns a member's own rows and the group's rows into one right
 * for a folder. In each list of the table the deepest folder comes first, and the length in each
 * row tells which list is deeper at that point.
 */
#include "store/authority_walk.h"

#include <gtest/gtest.h>

namespace strova {
namespace {

// Folder path lengths of the stored keys, in bytes as the SQL Server types
// count them: \\ , \\team , \\team\\docs.
constexpr int32_t kRoot = 4;
// Two bytes per character: \\team is 6 characters, so 12, and \\team\\docs is 12, so 24.
constexpr int32_t kTeam = 12;
constexpr int32_t kDocs = 24;

constexpr int32_t X = AUTHORITY_NOACCESS;
constexpr int32_t R = AUTHORITY_READ;
constexpr int32_t W = AUTHORITY_WRITE;
constexpr int32_t D = AUTHORITY_DELETE;

struct Case {
  const char* what;
  std::vector<AuthorityEntry> user;
  std::vector<AuthorityEntry> group;
  int32_t expected;
};

TEST(AuthorityWalkTest, CombinesUserAndGroupRows) {
  // A list on its own is searched to its end for X. With two lists the search stops when either
  // runs out: user W at 24 against group R at 12 and X at 4 stays W, but a further user row at 4
  // lets the walk reach a group X at 12.
  const Case cases[] = {
      {"no rows anywhere", {}, {}, R},
      {"user row alone", {{W, kTeam}}, {}, W},
      {"group row alone", {}, {{D, kTeam}}, D},
      {"same depth: the member's row wins", {{W, kTeam}}, {{D, kTeam}}, W},
      {"same depth: a group X is not examined", {{W, kTeam}}, {{X, kTeam}}, W},
      {"deeper group row decides", {{W, kTeam}}, {{D, kDocs}}, D},
      {"deeper user row decides", {{R, kDocs}}, {{D, kTeam}}, R},
      {"single group list searched for X", {}, {{W, kDocs}, {X, kTeam}}, X},
      {"single user list searched for X", {{D, kDocs}, {R, kTeam}, {X, kRoot}}, {}, X},
      {"user list exhausted before the group X",
       {{W, kDocs}}, {{R, kTeam}, {X, kRoot}}, W},
      {"group list exhausted before the user X", {{X, kRoot}}, {{D, kTeam}}, D},
      {"user X higher up overrides a deeper group row",
       {{R, kTeam}, {X, kRoot}}, {{D, kDocs}, {W, kRoot}}, X},
      {"group X higher up overrides a deeper user row",
       {{W, kDocs}, {R, kRoot}}, {{X, kTeam}}, X},
      {"user X on the folder itself", {{X, kDocs}}, {{D, kDocs}}, X},
      {"deeper group X", {{D, kTeam}}, {{X, kDocs}}, X},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CombineFolderAuthority(c.user, c.group), c.expected) << c.what;
  }
}

TEST(AuthorityWalkTest, AnUnknownValueReadsAsRead) {
  EXPECT_EQ(CombineFolderAuthority({{0, kTeam}}, {}), R);
}

}  // namespace
}  // namespace strova
