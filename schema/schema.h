// The DDL of the tables the service reads, for each dialect that ships one
// (SQLite, PostgreSQL, SQL Server), embedded at build time from schema/*.sql.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace strova {

class CDBLogic;

// The statements that create the tables (each may run again: existing tables
// and indexes are kept). Empty for a type without a shipped schema (ORACLE).
std::vector<std::string> SchemaStatements(int32_t db_type);

// Runs the statements of the object's type on it, in one go; stops at the
// first failure (reported by the database layer). False also when the type has
// no shipped schema.
bool CreateSchema(CDBLogic* db);

}  // namespace strova
