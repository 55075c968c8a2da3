#include "db/db_dialect.h"

#include "platform/text.h"

namespace strova {
namespace {

// The folders along the path parameter: its first separator is at position 1,
// each next one is searched after the previous (table Cut); a level is the
// text before its closing separator, the root the first separator itself.
// PostgreSQL gets the levels as an array, which its planner looks up through
// the index on lower(FolderPath) even before the tables have statistics.
constexpr const char* kSqliteInLevels =
    "FolderPath COLLATE NOCASE IN (WITH RECURSIVE Cut (Path, At) AS (SELECT ?, 1 UNION ALL "
    "SELECT Path, At + 1 + instr(substr(Path, At + 2), '\\\\') FROM Cut "
    "WHERE instr(substr(Path, At + 2), '\\\\') > 0) "
    "SELECT substr(Path, 1, max(At - 1, 2)) FROM Cut)";
constexpr const char* kPostgresqlInLevels =
    "lower(FolderPath) = ANY (ARRAY(WITH RECURSIVE Cut (Path, At) AS "
    "(SELECT CAST(? AS VARCHAR), 1 UNION ALL "
    "SELECT Path, At + 1 + strpos(substr(Path, At + 2), '\\\\') FROM Cut "
    "WHERE strpos(substr(Path, At + 2), '\\\\') > 0) "
    "SELECT lower(substr(Path, 1, GREATEST(At - 1, 2))) FROM Cut))";

// SQL Server's SUBSTRING needs a length: the longest FolderPath it stores.
constexpr const char* kMssqlMoved = "? + SUBSTRING(FolderPath, ?, 850)";

constexpr DBDialect kDialects[] = {
    {DBTYPE_UNKNOWN, "", "DATALENGTH(FolderPath)", "FolderPath LIKE ?", " ESCAPE '?'", false, true,
     nullptr, TransactionStyle::kEachStatement, "MEMBERID = ?", "SELECT 1",
     "Delete ", kMssqlMoved, "LOWER(FolderPath)"},
    {DBTYPE_MSSQL, "MSSQL", "DATALENGTH(FolderPath)", "FolderPath LIKE ?", " ESCAPE '?'", false, true,
     nullptr, TransactionStyle::kEachStatement, "MEMBERID = ?", "SELECT 1",
     "Delete ", kMssqlMoved, "LOWER(FolderPath)"},
    {DBTYPE_ORACLE, "ORACLE", "LENGTH(FolderPath)", "FolderPath LIKE ?", " ESCAPE '?'", false, false,
     nullptr, TransactionStyle::kConnection, "MEMBERID = ?", "SELECT 1 FROM DUAL",
     "Delete ", "? || SUBSTR(FolderPath, ?)", "FolderPath"},
    // SQLite's LIKE ignores case (ASCII letters) and knows no character classes
    // (the schema's MEMBERID and FolderPath are COLLATE NOCASE), and its
    // lower() folds those same letters;
    // its patterns carry the escape clause and escape "[" all the same, so that
    // every type but Oracle sends the same pattern for a name.
    {DBTYPE_MSSQLCE, "MSSQLCE", "LENGTH(FolderPath)", "FolderPath LIKE ?", " ESCAPE '?'", true, true,
     kSqliteInLevels, TransactionStyle::kBeginImmediate, "MEMBERID = ?", "SELECT 1",
     "DELETE FROM ", "? || substr(FolderPath, ?)", "lower(FolderPath)"},
    {DBTYPE_SQLITE, "SQLITE", "LENGTH(FolderPath)", "FolderPath LIKE ?", " ESCAPE '?'", true, true,
     kSqliteInLevels, TransactionStyle::kBeginImmediate, "MEMBERID = ?", "SELECT 1",
     "DELETE FROM ", "? || substr(FolderPath, ?)", "lower(FolderPath)"},
    // PostgreSQL's LIKE is case-sensitive and treats backslash as its escape
    // unless an ESCAPE clause names another: patterns always carry one there.
    // Both sides lower-cased is what its ILIKE does inside, but unlike ILIKE
    // it can use the index on lower(FolderPath).
    // Member ids compare exactly there too; the look-up lower-cases both sides
    // (through the unique index on LOWER(MEMBERID)).
    {DBTYPE_POSTGRESQL, "POSTGRESQL", "LENGTH(FolderPath)", "lower(FolderPath) LIKE lower(?)",
     " ESCAPE '?'", true, true, kPostgresqlInLevels, TransactionStyle::kConnection,
     "lower(MEMBERID) = lower(?)", "SELECT 1", "DELETE FROM ",
     "CAST(? AS VARCHAR) || substr(FolderPath, CAST(? AS INTEGER))", "lower(FolderPath)"},
};

}  // namespace

const DBDialect& DialectOf(int32_t type) {
  for (const DBDialect& d : kDialects) {
    if (d.type == type) return d;
  }
  return kDialects[DBTYPE_MSSQL];
}

const char* DBTypeName(int32_t type) { return DialectOf(type).name; }

DBType DBTypeFromName(const char* name) {
  // The order of the suite's comparison: ORACLE, MSSQL, MSSQLCE, then the Linux names.
  for (DBType t : {DBTYPE_ORACLE, DBTYPE_MSSQL, DBTYPE_MSSQLCE, DBTYPE_SQLITE,
                   DBTYPE_POSTGRESQL}) {
    if (EqualsNoCaseAscii(name, DialectOf(t).name)) return t;
  }
  return DBTYPE_UNKNOWN;
}

}  // namespace strova
