/*
 * Picks the embedded script for a database type, cuts it into statements and runs them in script
 * order until one fails.
 */
#include "schema/schema.h"

#include "db/db_dialect.h"
#include "db/db_logic.h"

namespace strova {

// Generated from the .sql files (schema_scripts.cc).
extern const char kSqliteSchema[];
extern const char kPostgresqlSchema[];
extern const char kMssqlSchema[];

namespace {

std::vector<std::string> SplitStatements(const std::string& script) {
  std::vector<std::string> out;
  std::string current;
  size_t pos = 0;
  while (pos < script.size()) {
    size_t end = script.find('\n', pos);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(pos, end - pos);
    pos = end + 1;
    // Only a comment that begins in the first column is skipped; one after spaces stays in the
    // statement.
    if (line.rfind("--", 0) == 0 || line.find_first_not_of(" \t\r") == std::string::npos) continue;
    size_t last = line.find_last_not_of(" \t\r");
    // A semicolon ends a statement only as the last visible character of a line; one further left
    // stays in the text. Lines after the last such semicolon are not returned.
    if (line[last] == ';') {
      current += line.substr(0, last);
      out.push_back(current);
      current.clear();
    } else {
      current += line + "\n";
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> SchemaStatements(int32_t db_type) {
  switch (db_type) {
    case DBTYPE_SQLITE:
    case DBTYPE_MSSQLCE:
      return SplitStatements(kSqliteSchema);
    case DBTYPE_POSTGRESQL:
      return SplitStatements(kPostgresqlSchema);
    case DBTYPE_MSSQL:
    case DBTYPE_UNKNOWN:
      return SplitStatements(kMssqlSchema);
    default:
      return {};
  }
}

bool CreateSchema(CDBLogic* db) {
  std::vector<std::string> statements = SchemaStatements(db->db_type());
  // Without this test an empty list would pass the loop and count as success.
  if (statements.empty()) return false;
  for (const std::string& sql : statements) {
    if (!db->ExecuteSQL(sql)) return false;
  }
  return true;
}

}  // namespace strova
