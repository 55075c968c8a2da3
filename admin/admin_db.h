// Shared pieces of the database commands of strova2-admin: error output,
// password input, the stored folder key form, and look-ups of members, groups
// and folders by what the administrator types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/db_master.h"

namespace strova {

// Prints "strova2-admin: <message>" to stderr; returns 1 (the failure exit code).
int AdminFail(const std::string& message);
// Prints "strova2-admin: warning: <message>" to stderr.
void AdminWarn(const std::string& message);

// Reads a password without it ever appearing on a command line or screen: one
// line from stdin with `from_stdin`, else prompted twice on the terminal with
// echo off. False with *error when none could be read, the two differ, or it
// is empty.
bool ReadPassword(bool from_stdin, std::string* out, std::string* error);

// "/Team/Docs" (or "Team/Docs", "\Team\Docs") to the stored form "\\Team\\Docs";
// "/" to "\\". False with *error for "." or ".." components.
bool FolderKeyFromPath(const std::string& path, std::string* key, std::string* error);
// The stored form of `path`, as FolderKeyFromPath gives it, but with each name
// in its case on disk when the folder exists in the home directory (names are
// found as the service finds them: exactly, else by case folding). The service
// matches rows by the names on disk, and SQLite compares other than ASCII
// letters exactly. *exists tells whether the folder was found; when not, the
// names stay as given.
bool FolderKeyOnDisk(const std::string& path, std::string* key, bool* exists, std::string* error);
// The stored form back to "/Team/Docs".
std::string PathFromFolderKey(const std::string& key);

// The condition that matches FolderPath against one bound key without regard
// to case, in the database's dialect.
std::string FolderKeyCondition(const CDBMaster& db);

// The file an embedded database's connection string names (its Database
// value, the key in any case); empty when it names none.
std::string EmbeddedDatabaseFile(const std::string& connection_string);

// Keys of existing rows; nullopt when there is none or the query failed (a
// failure is reported by the database layer).
std::optional<int32_t> FindMemberKey(CDBMaster* db, const std::string& member_id);
std::optional<int32_t> FindFolderKey(CDBMaster* db, const std::string& folder_key);
bool GroupExists(CDBMaster* db, int32_t group_key);

// The key of the row just inserted by `insert_sql` (which names the key column
// `key_column` and has no RETURNING clause of its own), read in the dialect's
// way; nullopt on failure.
std::optional<int32_t> InsertReturningKey(CDBMaster* db, const std::string& insert_sql,
                                          const std::string& key_column, const DBParams& params);

}  // namespace strova
