/*
 * Gives the database commands their console input and output, the conversion between typed folder
 * paths and stored folder keys, and the look-up of row keys. A typed path passes through
 * FolderKeyFromPath, which splits and checks it, and FolderKeyOnDisk, which then walks the home
 * directory to take over the names found there; FindFolderKey expects a key in that form. Nothing
 * here begins a transaction: the look-ups and InsertReturningKey run on the caller's CDBMaster,
 * and so inside a transaction the caller has begun.
 */
#include "admin/admin_db.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "platform/registry.h"
#include "platform/file_system.h"
#include "platform/terminal_prompt.h"

namespace strova {
namespace {

// The service's home directory setting, used as the service uses it; empty
// when there is none.
std::string HomeDirectorySetting() {
  CRegistry reg;
  std::string home;
  if (!reg.Open(kServiceKeyPath) ||
      !reg.ReadString("Home Directory", &home)) {
    return {};
  }
  return home;
}

}  // namespace

// Walks the pairs between semicolons and stops at the first whose key is Database. In
// "Driver=x;Database=a.db" the first pair ends at 8, the second starts at 9, and "a.db" is
// returned. Only the first = splits a pair, so the value may contain more of them; blanks around
// the key are not trimmed.
std::string EmbeddedDatabaseFile(const std::string& connection_string) {
  size_t start = 0;
  while (start < connection_string.size()) {
    size_t end = connection_string.find(';', start);
    if (end == std::string::npos) end = connection_string.size();
    std::string pair = connection_string.substr(start, end - start);
    size_t eq = pair.find('=');
    if (eq != std::string::npos && strcasecmp(pair.substr(0, eq).c_str(), "Database") == 0) {
      return pair.substr(eq + 1);
    }
    start = end + 1;
  }
  return {};
}

int AdminFail(const std::string& message) {
  std::fprintf(stderr, "strova2-admin: %s\n", message.c_str());
  return 1;
}

void AdminWarn(const std::string& message) {
  std::fprintf(stderr, "strova2-admin: warning: %s\n", message.c_str());
}

bool ReadPassword(bool from_stdin, std::string* out, std::string* error) {
  if (from_stdin) {
    if (!std::getline(std::cin, *out)) {
      *error = "no password on stdin";
      return false;
    }
    // getline drops only the newline, so a line ending in CRLF would otherwise leave the carriage
    // return in the password.
    if (!out->empty() && out->back() == '\r') out->pop_back();
  } else {
    std::string again;
    if (!isatty(STDIN_FILENO) || !ReadHiddenLine("Password: ", out) ||
        !ReadHiddenLine("Retype password: ", &again)) {
      *error = "no terminal to ask for the password on (use --password-stdin)";
      return false;
    }
    if (*out != again) {
      *error = "the passwords differ";
      return false;
    }
  }
  if (out->empty()) {
    *error = "the password is empty";
    return false;
  }
  return true;
}

bool FolderKeyFromPath(const std::string& path, std::string* key, std::string* error) {
  std::string result;
  std::string part;
  // Ends the current name by appending two backslash characters and the name to the result. An
  // empty name adds nothing, so leading, doubled and trailing separators vanish: "/Team//Docs/"
  // gives the same key as "Team/Docs".
  auto flush = [&]() {
    if (part.empty()) return true;
    if (part == "." || part == "..") {
      *error = "a folder path may not contain \".\" or \"..\": " + path;
      return false;
    }
    result += "\\\\" + part;
    part.clear();
    return true;
  };
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!flush()) return false;
    } else {
      part.push_back(c);
    }
  }
  if (!flush()) return false;
  *key = result.empty() ? "\\\\" : result;
  return true;
}

bool FolderKeyOnDisk(const std::string& path, std::string* key, bool* exists, std::string* error) {
  *exists = false;
  // From here *key holds the path as typed, which the early returns below leave in place.
  if (!FolderKeyFromPath(path, key, error)) return false;
  std::string home = HomeDirectorySetting();
  if (home.empty()) return true;
  std::unique_ptr<FileSystem> fs = NewPosixFileSystem(home);
  std::unique_ptr<Directory> dir = fs->OpenRoot();
  std::string on_disk_key;
  std::string rest = PathFromFolderKey(*key).substr(1);  // "Team/Docs", or empty for the home
  while (dir && !rest.empty()) {
    size_t slash = rest.find('/');
    std::string name = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    std::string on_disk;
    // One name that is not found as a directory ends the walk with success, and the whole key
    // stays as typed, including names already matched in another case.
    if (dir->Find(name, &on_disk) != EntryType::kDirectory) return true;
    dir = dir->OpenSubdirectory(on_disk);
    on_disk_key += "\\\\" + on_disk;
  }
  if (!dir) return true;
  *key = on_disk_key.empty() ? "\\\\" : on_disk_key;
  *exists = true;
  return true;
}

std::string PathFromFolderKey(const std::string& key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    // A pair of backslashes is one separator, so the second is skipped; a single backslash is
    // copied as part of a name.
    if (key.compare(i, 2, "\\\\") == 0) {
      out += '/';
      ++i;
    } else {
      out += key[i];
    }
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "/" : out;
}

std::string FolderKeyCondition(const CDBMaster& db) {
  return db.db_type() == DBTYPE_POSTGRESQL ? "LOWER(FolderPath) = LOWER(?)" : "FolderPath = ?";
}

std::optional<int32_t> FindMemberKey(CDBMaster* db, const std::string& member_id) {
  // The row the login check finds for this id.
  auto rs = db->SelectDB(
      std::string("SELECT K_MEMBERID FROM CD_MEMBER WHERE ") + db->dialect().member_id_match,
      {member_id});
  int32_t key = 0;
  if (!rs || rs->IsEOF() || !CDBLogic::fnADOGetInt(rs.get(), "K_MEMBERID", &key))
    return std::nullopt;
  return key;
}

std::optional<int32_t> FindFolderKey(CDBMaster* db, const std::string& folder_key) {
  auto rs = db->SelectDB("SELECT K_FolderID FROM CB_Folder WHERE " + FolderKeyCondition(*db),
                         {folder_key});
  int32_t key = 0;
  if (!rs || rs->IsEOF() || !CDBLogic::fnADOGetInt(rs.get(), "K_FolderID", &key))
    return std::nullopt;
  return key;
}

bool GroupExists(CDBMaster* db, int32_t group_key) {
  auto rs = db->SelectDB("SELECT K_GroupID FROM CD_Group WHERE K_GroupID = ?", {group_key});
  return rs && !rs->IsEOF();
}

std::optional<int32_t> InsertReturningKey(CDBMaster* db, const std::string& insert_sql,
                                          const std::string& key_column, const DBParams& params) {
  std::unique_ptr<CRecordSet> rs;
  switch (db->db_type()) {
    case DBTYPE_SQLITE:
    case DBTYPE_MSSQLCE:
      // The SQLite driver cannot fetch a RETURNING row; the key is the
      // connection's last row id (the object keeps its one connection).
      if (!db->ExecuteSQL(insert_sql, params)) return std::nullopt;
      // The alias lets the shared read at the end find the value under key_column, as in the other
      // dialects.
      rs = db->SelectDB("SELECT last_insert_rowid() AS " + key_column);
      break;
    case DBTYPE_MSSQL:
    case DBTYPE_UNKNOWN: {
      std::string sql = insert_sql;
      size_t values = sql.find(" VALUES");
      if (values == std::string::npos) return std::nullopt;
      // The OUTPUT clause must stand before VALUES: "INSERT INTO T (A) VALUES (?)" becomes "INSERT
      // INTO T (A) OUTPUT INSERTED.K VALUES (?)". The search needs " VALUES" in capitals after a
      // space.
      rs = db->SelectDB(sql.insert(values, " OUTPUT INSERTED." + key_column), params);
      break;
    }
    default:
      rs = db->SelectDB(insert_sql + " RETURNING " + key_column, params);
      break;
  }
  int32_t key = 0;
  if (!rs || rs->IsEOF() || !CDBLogic::fnADOGetInt(rs.get(), key_column.c_str(), &key))
    return std::nullopt;
  return key;
}

}  // namespace strova
