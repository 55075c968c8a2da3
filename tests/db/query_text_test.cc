// Statement texts for the database types that cannot run here (SQL Server,
// Oracle) and the pattern rules shared by every type.
#include "db/query_text.h"

#include <gtest/gtest.h>

#include "db/db_dialect.h"
#include "db/like_pattern.h"

namespace strova {
namespace {

// Fills a "%s ... %d" template the way the statements are written: every %s
// and %d in order from `fills`.
std::string Fill(std::string text, const std::vector<std::string>& fills) {
  // `next` stands just behind the text last put in, so a % inside a fill is not taken for a
  // marker: with the fills "a%" and "?", "%s %d" becomes "a% ?". There must be no more fills than
  // markers, since `find` would then give npos and `replace` throw.
  size_t next = 0;
  for (const std::string& fill : fills) {
    size_t at = text.find('%', next);
    text.replace(at, 2, fill);
    next = at + fill.size();
  }
  return text;
}

// The tabs belong to the expected text, which is compared character by character. The %s takes the
// path condition, the %d the member's marker. The folders that match are levels of one path, so
// the longest, sorted first, is the deepest.
const char* const kUserAuthMssql =
    "\t\t\t\t\t\tSELECT UA.Authority AS AUTH, UA.K_FolderID, UA.K_MemberID, FD.FolderPath, "
    "FD.FOLDERPATHLENGTH \t\t\t\t\t\t  FROM CB_UserAuthority UA \t\t\t\t\t\tINNER JOIN "
    "\t\t\t\t\t\t( \t\t\t\t\t\t\tSELECT K_FolderID, FolderPath, DATALENGTH(FolderPath) AS "
    "FOLDERPATHLENGTH \t\t\t\t\t\t\t  FROM CB_Folder \t\t\t\t\t\t\t WHERE %s "
    "\t\t\t\t\t\t) FD\t\t\t\t\t\tON UA.K_FolderID = FD.K_FolderID AND UA.K_MemberID = %d "
    "\t\t\t\t\t\tORDER BY FD.FOLDERPATHLENGTH DESC";
// Differs from the SQL Server text only in the length function, LENGTH for DATALENGTH.
const char* const kUserAuthOracle =
    "\t\t\t\t\t\tSELECT UA.Authority AS AUTH, UA.K_FolderID, UA.K_MemberID, FD.FolderPath, "
    "FD.FOLDERPATHLENGTH \t\t\t\t\t\t  FROM CB_UserAuthority UA \t\t\t\t\t\tINNER JOIN "
    "\t\t\t\t\t\t( \t\t\t\t\t\t\tSELECT K_FolderID, FolderPath, LENGTH(FolderPath) AS "
    "FOLDERPATHLENGTH \t\t\t\t\t\t\t  FROM CB_Folder \t\t\t\t\t\t\t WHERE %s "
    "\t\t\t\t\t\t) FD\t\t\t\t\t\tON UA.K_FolderID = FD.K_FolderID AND UA.K_MemberID = %d "
    "\t\t\t\t\t\tORDER BY FD.FOLDERPATHLENGTH DESC";
// The second %s takes an OR list of group keys. Its parentheses are needed because AND binds
// tighter than OR: without them only the first key would be tied to the folder join. Unlike the
// member's text, this one has a space between FD and the tabs.
const char* const kGroupAuthMssql =
    "\t\t\t\t\t\tSELECT GA.Authority AS AUTH, GA.K_FolderID, GA.K_GroupID, FD.FolderPath, "
    "FD.FOLDERPATHLENGTH \t\t\t\t\t\t  FROM CB_GroupAuthority GA \t\t\t\t\t\tINNER JOIN "
    "\t\t\t\t\t\t( \t\t\t\t\t\t\tSELECT K_FolderID, FolderPath, DATALENGTH(FolderPath) AS "
    "FOLDERPATHLENGTH \t\t\t\t\t\t\t  FROM CB_Folder \t\t\t\t\t\t\t WHERE %s "
    "\t\t\t\t\t\t) FD \t\t\t\t\t\tON GA.K_FolderID = FD.K_FolderID AND (%s) "
    "\t\t\t\t\t\tORDER BY FD.FOLDERPATHLENGTH DESC";
const char* const kGroupAuthOracle =
    "\t\t\t\t\t\tSELECT GA.Authority AS AUTH, GA.K_FolderID, GA.K_GroupID, FD.FolderPath, "
    "FD.FOLDERPATHLENGTH \t\t\t\t\t\t  FROM CB_GroupAuthority GA \t\t\t\t\t\tINNER JOIN "
    "\t\t\t\t\t\t( \t\t\t\t\t\t\tSELECT K_FolderID, FolderPath, LENGTH(FolderPath) AS "
    "FOLDERPATHLENGTH \t\t\t\t\t\t\t  FROM CB_Folder \t\t\t\t\t\t\t WHERE %s "
    "\t\t\t\t\t\t) FD \t\t\t\t\t\tON GA.K_FolderID = FD.K_FolderID AND (%s) "
    "\t\t\t\t\t\tORDER BY FD.FOLDERPATHLENGTH DESC";

DBParams Texts(const std::vector<std::string>& texts) { return DBParams(texts.begin(), texts.end()); }

TEST(EscapeLikeText, EscapesWildcardsAndTheEscapeCharacter) {
  struct Case {
    const char* text;
    int32_t db_type;
    const char* expected;
    bool escaped;
  } cases[] = {
      {"Team", DBTYPE_MSSQL, "Team", false},
      {"Bob's", DBTYPE_MSSQL, "Bob's", false},
      {"50%", DBTYPE_MSSQL, "50?%", true},
      {"a_b", DBTYPE_ORACLE, "a?_b", true},
      {"why?", DBTYPE_ORACLE, "why??", true},
      {"why?", DBTYPE_POSTGRESQL, "why??", true},
      {"[x]", DBTYPE_MSSQL, "?[x]", true},
      {"[x]", DBTYPE_MSSQLCE, "?[x]", true},
      {"[x]", DBTYPE_SQLITE, "?[x]", true},
      {"[x]", DBTYPE_ORACLE, "[x]", false},
      {"%_?[", DBTYPE_POSTGRESQL, "?%?_???[", true},
      {"Ärger_ü", DBTYPE_SQLITE, "Ärger?_ü", true},
      {"", DBTYPE_MSSQL, "", false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so a call that leaves the flag unset fails.
    bool escaped = !c.escaped;
    EXPECT_EQ(c.expected, EscapeLikeText(c.text, c.db_type, &escaped)) << c.text;
    EXPECT_EQ(c.escaped, escaped) << c.text;
  }
}

TEST(AuthorityQueryText, MssqlAndOracleKeepTheirTextsWithMarkers) {
  const std::vector<std::string> path = {"Team", "Docs"};
  const std::string plain3 = "FolderPath LIKE ? OR FolderPath LIKE ? OR FolderPath LIKE ? ";
  QueryText user = UserAccessAuthQuery(DBTYPE_MSSQL, 17, path);
  EXPECT_EQ(Fill(kUserAuthMssql, {plain3, "?"}), user.strText);
  // Two levels give three terms, because the root comes first. Each parameter is a whole path from
  // the root, not a single name; the root itself is two backslashes, written as four in the
  // source.
  DBParams expected = Texts({"\\\\", "\\\\Team", "\\\\Team\\\\Docs"});
  expected.emplace_back(17);
  EXPECT_EQ(expected, user.params);

  EXPECT_EQ(Fill(kUserAuthOracle, {plain3, "?"}), UserAccessAuthQuery(DBTYPE_ORACLE, 17, path).strText);
  // The unrecognised type and SQL Server Compact's name on Windows use the SQL Server texts.
  EXPECT_EQ(user.strText, UserAccessAuthQuery(DBTYPE_UNKNOWN, 17, path).strText);

  // The keys are given out of order to show that the parameters come out sorted. The text depends
  // only on how many there are.
  QueryText group = GroupAccessAuthQuery(DBTYPE_MSSQL, {9, 3, 5}, path);
  EXPECT_EQ(Fill(kGroupAuthMssql, {plain3, "GA.K_GroupID = ? OR GA.K_GroupID = ? OR GA.K_GroupID = ?"}),
            group.strText);
  expected = Texts({"\\\\", "\\\\Team", "\\\\Team\\\\Docs"});
  for (int32_t key : {3, 5, 9}) expected.emplace_back(key);  // ascending, each once
  EXPECT_EQ(expected, group.params);
  EXPECT_EQ(Fill(kGroupAuthOracle, {plain3, "GA.K_GroupID = ? OR GA.K_GroupID = ? OR GA.K_GroupID = ?"}),
            GroupAccessAuthQuery(DBTYPE_ORACLE, {3, 5, 9}, path).strText);
}

TEST(AuthorityQueryText, HomeRootIsTheRootTermAlone) {
  // An empty path leaves only the root, so the condition is one term without OR.
  QueryText user = UserAccessAuthQuery(DBTYPE_MSSQL, 1, {});
  EXPECT_EQ(Fill(kUserAuthMssql, {"FolderPath LIKE ? ", "?"}), user.strText);
  DBParams expected = Texts({"\\\\"});
  expected.emplace_back(1);
  EXPECT_EQ(expected, user.params);
}

TEST(AuthorityQueryText, AnEscapedLevelCarriesTheEscapeClauseDownward) {
  const std::vector<std::string> path = {"Team", "50%_off", "Sub"};
  // Each pattern holds all the levels above it. The term for Sub therefore contains the escaped
  // 50?%?_off and needs the clause although Sub has no wildcard itself. The root and Team come
  // earlier and go without.
  const std::string condition =
      "FolderPath LIKE ? OR FolderPath LIKE ? OR FolderPath LIKE ? ESCAPE '?' "
      "OR FolderPath LIKE ? ESCAPE '?' ";
  QueryText user = UserAccessAuthQuery(DBTYPE_MSSQL, 4, path);
  EXPECT_EQ(Fill(kUserAuthMssql, {condition, "?"}), user.strText);
  DBParams expected = Texts({"\\\\", "\\\\Team", "\\\\Team\\\\50?%?_off", "\\\\Team\\\\50?%?_off\\\\Sub"});
  expected.emplace_back(4);
  EXPECT_EQ(expected, user.params);

  // "[" is escaped on SQL Server, left alone on Oracle; apostrophes travel as they are.
  QueryText bracket = UserAccessAuthQuery(DBTYPE_MSSQL, 4, {"[old]", "Bob's"});
  EXPECT_EQ(Fill(kUserAuthMssql,
                 {"FolderPath LIKE ? OR FolderPath LIKE ? ESCAPE '?' OR FolderPath LIKE ? ESCAPE '?' ",
                  "?"}),
            bracket.strText);
  // Index 2 is the deepest level, after the root and [old]. Its pattern repeats the escaped
  // bracket of the level above.
  EXPECT_EQ(DBParam("\\\\?[old]\\\\Bob's"), bracket.params[2]);
  QueryText oracle = UserAccessAuthQuery(DBTYPE_ORACLE, 4, {"[old]", "Bob's"});
  EXPECT_EQ(Fill(kUserAuthOracle, {"FolderPath LIKE ? OR FolderPath LIKE ? OR FolderPath LIKE ? ", "?"}),
            oracle.strText);
  EXPECT_EQ(DBParam("\\\\[old]\\\\Bob's"), oracle.params[2]);
}

TEST(AuthorityQueryText, SqliteAndPostgresqlNameThePathOnceAtAnyDepth) {
  // With one term per level, as on SQL Server, this path would need 1006 path markers. The first
  // level holds each of the characters that a LIKE pattern may have to escape.
  std::vector<std::string> deep(1005, "d");
  deep[0] = "50%_[x]?";
  struct Case {
    int32_t db_type;
    // The start of the condition, where a recursive query takes the place of the LIKE terms.
    // SQLite compares with NOCASE; PostgreSQL folds with lower() and gives the marker a type by
    // CAST.
    const char* in_levels;
  } cases[] = {
      {DBTYPE_SQLITE, "WHERE FolderPath COLLATE NOCASE IN (WITH RECURSIVE Cut (Path, At) AS (SELECT ?, 1 "},
      {DBTYPE_MSSQLCE, "WHERE FolderPath COLLATE NOCASE IN (WITH RECURSIVE Cut (Path, At) AS (SELECT ?, 1 "},
      {DBTYPE_POSTGRESQL,
       "WHERE lower(FolderPath) = ANY (ARRAY(WITH RECURSIVE Cut (Path, At) AS (SELECT CAST(? AS VARCHAR), 1 "},
  };
  for (const Case& c : cases) {
    QueryText root = UserAccessAuthQuery(c.db_type, 2, {});
    QueryText team = UserAccessAuthQuery(c.db_type, 2, {"Team", "50%_[x]?"});
    QueryText far = UserAccessAuthQuery(c.db_type, 2, deep);
    EXPECT_NE(std::string::npos, team.strText.find(c.in_levels)) << c.db_type;
    EXPECT_EQ(std::string::npos, team.strText.find("LIKE")) << c.db_type;
    // The same statement at any depth: the path is one parameter, unescaped.
    EXPECT_EQ(team.strText, root.strText) << c.db_type;
    EXPECT_EQ(team.strText, far.strText) << c.db_type;
    // One path and one member key, whatever the depth. The path ends in a separator here, unlike
    // the LIKE patterns above; for the root the separator is the whole path.
    EXPECT_EQ((DBParams{std::string("\\\\"), 2}), root.params) << c.db_type;
    EXPECT_EQ((DBParams{std::string("\\\\Team\\\\50%_[x]?\\\\"), 2}), team.params) << c.db_type;

    QueryText group = GroupAccessAuthQuery(c.db_type, {5, 1}, deep);
    EXPECT_EQ(GroupAccessAuthQuery(c.db_type, {5, 1}, {}).strText, group.strText) << c.db_type;
    EXPECT_NE(std::string::npos, group.strText.find("AND (GA.K_GroupID = ? OR GA.K_GroupID = ?) "));
    // The path and two keys. This must hold before the next line steps past the first parameter.
    ASSERT_EQ(3u, group.params.size());
    EXPECT_EQ((DBParams{1, 5}), DBParams(group.params.begin() + 1, group.params.end()));
  }
}

// The tree queries add every folder below the path to the path's own levels,
// by one escaped prefix pattern, and read each folder's folded path.
TEST(AuthorityQueryText, TreeQueriesAddEveryFolderBelowThePath) {
  // The path is bound twice: plain, to be compared with its levels, then as a pattern. In
  // \\Team\\50?%\\% the ?% is the folder's own percent sign and the last % the wildcard; the
  // separator before it keeps out a neighbour such as \\Team\\50%x.
  QueryText sqlite = UserTreeAuthQuery(DBTYPE_SQLITE, 17, {"Team", "50%"});
  DBParams expected = Texts({"\\\\Team\\\\50%\\\\", "\\\\Team\\\\50?%\\\\%"});
  expected.emplace_back(17);
  EXPECT_EQ(expected, sqlite.params);
  EXPECT_NE(std::string::npos, sqlite.strText.find("FD.K_FolderID, UA.K_MemberID, "));
  EXPECT_NE(std::string::npos, sqlite.strText.find("lower(FolderPath) AS FOLDERKEY"));
  EXPECT_NE(std::string::npos, sqlite.strText.find(" FROM Cut) OR FolderPath LIKE ? ESCAPE '?')"));
  EXPECT_NE(std::string::npos, sqlite.strText.find("AND UA.K_MemberID = ?"));

  QueryText root = UserTreeAuthQuery(DBTYPE_MSSQL, 1, {});
  expected = Texts({"\\\\", "\\\\%"});
  expected.emplace_back(1);
  EXPECT_EQ(expected, root.params);
  // On SQL Server the root is a LIKE term of its own, next to the pattern for everything below it.
  // Neither holds an escaped character, so neither has an ESCAPE clause.
  EXPECT_NE(std::string::npos, root.strText.find("WHERE (FolderPath LIKE ? OR FolderPath LIKE ?)"));

  QueryText group = GroupTreeAuthQuery(DBTYPE_POSTGRESQL, {9, 3}, {"Team"});
  expected = Texts({"\\\\Team\\\\", "\\\\Team\\\\%"});
  for (int32_t key : {3, 9}) expected.emplace_back(key);
  EXPECT_EQ(expected, group.params);
  // The clause is there although nothing in the pattern was escaped. PostgreSQL takes a backslash
  // as the escape character by default, so without the clause the pair before Team would match a
  // single backslash.
  EXPECT_NE(std::string::npos,
            group.strText.find("OR lower(FolderPath) LIKE lower(?) ESCAPE '?')"));
  EXPECT_NE(std::string::npos, group.strText.find("AND (GA.K_GroupID = ? OR GA.K_GroupID = ?)"));
}

TEST(FolderQueryText, MaintenanceTexts) {
  // The list of folders below a prefix also reads each path as the database
  // folds it for comparing.
  const char* const kList =
      "\t\t\t\t\t\tSELECT FolderPath, LOWER(FolderPath) AS FOLDERKEY \t\t\t\t\t\t  FROM CB_Folder "
      "\t\t\t\t\t\t WHERE ";
  const char* const kListSqlite =
      "\t\t\t\t\t\tSELECT FolderPath, lower(FolderPath) AS FOLDERKEY \t\t\t\t\t\t  FROM CB_Folder "
      "\t\t\t\t\t\t WHERE ";
  struct Case {
    QueryText query;
    std::string text;
    DBParams params;
  } cases[] = {
      {GetSubFolderPathListQuery(DBTYPE_MSSQL, "\\\\Doc\\\\"), std::string(kList) + "FolderPath LIKE ?",
       Texts({"\\\\Doc\\\\%"})},
      {GetSubFolderPathListQuery(DBTYPE_MSSQL, "\\\\100%"),
       std::string(kList) + "FolderPath LIKE ? ESCAPE '?'", Texts({"\\\\100?%%"})},
      {GetSubFolderPathListQuery(DBTYPE_SQLITE, "\\\\Doc"),
       std::string(kListSqlite) + "FolderPath LIKE ? ESCAPE '?'", Texts({"\\\\Doc%"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, c.query.strText);
    EXPECT_EQ(c.params, c.query.params) << c.text;
  }

}

TEST(FolderQueryText, WholeFolderChangesBindEscapedPatternsAndCountCharacters) {
  // The new prefix and the position after the old one (the 9 characters of
  // the old key, in 10 bytes) are values; the paths are escaped patterns.
  QueryText move = MoveFolderTreeQuery(DBTYPE_SQLITE, "\\\\Ärger_1", "\\\\New's");
  EXPECT_EQ("UPDATE CB_Folder SET FolderPath = ? || substr(FolderPath, ?) WHERE "
            "(FolderPath LIKE ? ESCAPE '?' OR FolderPath LIKE ? ESCAPE '?')",
            move.strText);
  // substr counts from 1 and in characters, so 10 is the first position after the old key. A row
  // \\Ärger_1\\Sub keeps \\Sub and becomes \\New's\\Sub; for the folder itself nothing is left,
  // which gives just the new path. Counting bytes would start at 11 and lose a backslash.
  EXPECT_EQ((DBParams{std::string("\\\\New's"), 10, std::string("\\\\Ärger?_1"),
                      std::string("\\\\Ärger?_1\\\\%")}),
            move.params);
  // SUBSTRING on SQL Server takes a length as well; one that reaches past the end returns the rest
  // of the path.
  EXPECT_EQ("UPDATE CB_Folder SET FolderPath = ? + SUBSTRING(FolderPath, ?, 850) WHERE "
            "(FolderPath LIKE ? OR FolderPath LIKE ?)",
            MoveFolderTreeQuery(DBTYPE_MSSQL, "\\\\Old", "\\\\New").strText);

  std::vector<QueryText> tree = DeleteFolderRowsQueries(DBTYPE_POSTGRESQL, "\\\\a%b", true);
  // The indexes below rely on three statements. CB_Folder must be emptied last: the delete from
  // CB_GroupAuthority finds its folder keys by a subselect on it, which would return nothing once
  // the folders were gone.
  ASSERT_EQ(3u, tree.size());
  const std::string condition =
      "(lower(FolderPath) LIKE lower(?) ESCAPE '?' OR lower(FolderPath) LIKE lower(?) ESCAPE '?')";
  EXPECT_EQ("DELETE FROM CB_GroupAuthority WHERE K_FolderID IN (SELECT K_FolderID FROM CB_Folder "
            "WHERE " + condition + ")",
            tree[0].strText);
  EXPECT_EQ("DELETE FROM CB_Folder WHERE " + condition, tree[2].strText);
  for (const QueryText& q : tree) {
    EXPECT_EQ(Texts({"\\\\a?%b", "\\\\a?%b\\\\%"}), q.params) << q.strText;
  }
  // Without the subtree there is one pattern, so the condition has neither OR nor parentheses.
  std::vector<QueryText> one = DeleteFolderRowsQueries(DBTYPE_MSSQL, "\\\\a", false);
  EXPECT_EQ("DELETE FROM CB_Folder WHERE FolderPath LIKE ?", one[2].strText);
  EXPECT_EQ(Texts({"\\\\a"}), one[1].params);
}

TEST(MemberQueryText, ValuesAreBound) {
  for (int32_t type : {DBTYPE_MSSQL, DBTYPE_ORACLE, DBTYPE_SQLITE}) {
    QueryText login = CheckLoginAuthQuery(type, "o'neil");
    EXPECT_EQ("SELECT K_MEMBERID, PASSWD, MEMBERID FROM CD_MEMBER WHERE MEMBERID = ?", login.strText);
    EXPECT_EQ(Texts({"o'neil"}), login.params);
  }
  // PostgreSQL compares text case-sensitively, so both sides are folded there; the types above
  // leave case to the database.
  EXPECT_EQ("SELECT K_MEMBERID, PASSWD, MEMBERID FROM CD_MEMBER WHERE lower(MEMBERID) = lower(?)",
            CheckLoginAuthQuery(DBTYPE_POSTGRESQL, "x").strText);
  QueryText groups = GetUserGroupKeyQuery(7);
  EXPECT_EQ("\t\t\t\t   SELECT K_GROUPID\t\t\t\t   FROM CD_RELATION\t\t\t\t   WHERE K_MEMBERID = ?",
            groups.strText);
  EXPECT_EQ(DBParams{7}, groups.params);
  EXPECT_EQ("SELECT CryptType FROM CD_Server", CheckCryptTypeQuery().strText);
  // In SQL a NULL is neither equal nor unequal to 1, so a group with no value in IsGuestGroup is
  // left out along with the guest groups.
  EXPECT_EQ(
      "\t\t\t\t\tSELECT K_GroupID, K_GroupID_P, GroupName, Depth, Position \t\t\t\t\tFROM CD_Group WHERE "
      "IsGuestGroup <> 1 \t\t\t\t\tORDER BY Depth, Position",
      GetDBGroupDataQuery().strText);
}

TEST(FolderQueryText, TransactionsOnOracleSqliteAndPostgresql) {
  EXPECT_TRUE(FolderChangesUseTransaction(DBTYPE_ORACLE));
  EXPECT_TRUE(FolderChangesUseTransaction(DBTYPE_SQLITE));
  EXPECT_TRUE(FolderChangesUseTransaction(DBTYPE_MSSQLCE));
  EXPECT_TRUE(FolderChangesUseTransaction(DBTYPE_POSTGRESQL));
  // The unrecognised type gets SQL Server's answer, as it does for the query texts.
  EXPECT_FALSE(FolderChangesUseTransaction(DBTYPE_MSSQL));
  EXPECT_FALSE(FolderChangesUseTransaction(DBTYPE_UNKNOWN));
}

TEST(SystemLogQueryText, DeleteFormPerType) {
  struct Case {
    int32_t type;
    const char* text;
  };
  // FROM is optional in a DELETE on SQL Server and Oracle but required by SQLite and PostgreSQL.
  // The date stands in the text itself, hence no parameters, and < keeps the rows of that day.
  const Case cases[] = {
      {DBTYPE_MSSQL, "Delete LOG_System where WriteDate < '2024-02-14'"},
      {DBTYPE_ORACLE, "Delete LOG_System where WriteDate < '2024-02-14'"},
      {DBTYPE_UNKNOWN, "Delete LOG_System where WriteDate < '2024-02-14'"},
      {DBTYPE_MSSQLCE, "DELETE FROM LOG_System where WriteDate < '2024-02-14'"},
      {DBTYPE_SQLITE, "DELETE FROM LOG_System where WriteDate < '2024-02-14'"},
      {DBTYPE_POSTGRESQL, "DELETE FROM LOG_System where WriteDate < '2024-02-14'"},
  };
  for (const Case& c : cases) {
    QueryText query = DeleteSystemLogQuery(c.type, "2024-02-14");
    EXPECT_EQ(c.text, query.strText) << c.type;
    EXPECT_TRUE(query.params.empty());
  }
}

TEST(QueryTextDisplay, ClientValuesHaveTheirControlCharactersEscaped) {
  QueryText list = GetSubFolderPathListQuery(DBTYPE_MSSQL, "\\\\Old\r\nFake");
  const std::string shown = list.DisplayText();
  EXPECT_EQ(shown.find('\r'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  // The line break is shown as the characters \r\n, so one value cannot spread over several lines
  // of output. The path's own backslashes are not doubled, and the % at the end is the wildcard
  // that the query added.
  EXPECT_NE(shown.find("'\\\\Old\\r\\nFake%'"), std::string::npos) << shown;
}

}  // namespace
}  // namespace strova
