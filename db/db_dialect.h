// DBType and DBDialect: which kind of database a database object talks to, and
// the pieces of SQL that differ between them. The queries build their
// statements from these pieces; MSSQL and ORACLE keep the suite's own SQL.
#pragma once

#include <cstdint>

namespace strova {

enum DBType : int32_t {
  DBTYPE_UNKNOWN = 0,  // a name none of the below; uses the MSSQL SQL
  DBTYPE_MSSQL = 1,
  DBTYPE_ORACLE = 2,
  DBTYPE_MSSQLCE = 3,  // SQL Server Compact's place is taken by the embedded SQLite file
  DBTYPE_SQLITE = 4,
  DBTYPE_POSTGRESQL = 5,
};

// How a call that runs several changing statements groups them.
enum class TransactionStyle {
  kEachStatement,  // every statement on its own (the suite's SQL Server behaviour)
  kConnection,     // one transaction through the connection (BeginTrans/CommitTrans)
  kBeginImmediate, // one transaction started with BEGIN IMMEDIATE (SQLite)
};

struct DBDialect {
  DBType type;
  const char* name;  // the SetDBType name
  // Expression for the length of CB_Folder.FolderPath, used to order folders
  // deepest first (bytes on SQL Server, characters elsewhere).
  const char* folder_path_length;
  // The term that compares CB_Folder.FolderPath with a pattern parameter
  // without regard to case (the home directory's names compare that way).
  const char* folder_path_like;
  // The clause that follows an escaped pattern: " ESCAPE '?'".
  const char* like_escape_clause;
  // Whether every pattern needs the escape clause, escaped or not (PostgreSQL
  // otherwise reads the backslashes of stored paths as escapes).
  bool like_always_escape;
  // Whether "[" is escaped in patterns (SQL Server reads it as a character
  // class; Oracle refuses an escape before an ordinary character).
  bool like_escapes_bracket;
  // The authority queries' condition on CB_Folder that matches the root and
  // every folder down to the one named by the path parameter, with the case
  // rule of `folder_path_like`. The path travels as one parameter, the stored
  // path of its folder with a closing "\\" ("\\Team\\Docs\\"), which the
  // condition cuts into its levels: the statement stays the same at any depth
  // and needs no LIKE. Null: one LIKE term per level (the suite's SQL).
  const char* folder_path_in_levels;
  TransactionStyle transactions;
  // The login look-up's condition on CD_MEMBER.MEMBERID. It finds the rows as
  // the suite's SQL Server collation does, without regard to case; the login
  // check then compares exactly.
  const char* member_id_match;
  // The cheapest statement the server answers ("SELECT 1"), run before a
  // transaction starts so that a connection which lost its server unseen is
  // replaced while nothing depends on it yet.
  const char* probe;
  // The words that begin a delete of a table's rows: "Delete " where FROM may
  // be left out (the suite's SQL on SQL Server and Oracle), "DELETE FROM "
  // where it is required (SQLite, PostgreSQL).
  const char* delete_rows;
  // The FolderPath a moved folder's row takes: the new prefix (first marker)
  // followed by the stored path from the character position of the second
  // marker on (1-based), so that one statement moves a whole subtree.
  const char* folder_path_moved;
  // CB_Folder.FolderPath in the form in which `folder_path_like` and
  // `folder_path_in_levels` compare it: lower-cased by the database where
  // they ignore case, as it is on Oracle, whose LIKE heeds case. Two stored
  // paths name the same folder when these forms are equal, so that rows read
  // once can be matched to folders in memory by the database's own rule.
  const char* folder_path_folded;
};

// The dialect of a stored type; unknown types get the MSSQL row.
const DBDialect& DialectOf(int32_t type);

// The SetDBType name of a type ("" for DBTYPE_UNKNOWN).
const char* DBTypeName(int32_t type);

// The type for a SetDBType name, compared without regard to case; DBTYPE_UNKNOWN
// for any other text.
DBType DBTypeFromName(const char* name);

}  // namespace strova
