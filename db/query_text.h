// The statement texts of the member, group and folder queries, with their
// bound values, for each database type. Every value that comes from outside
// (member id, password, path, pattern, key) is a parameter marker in the text
// and travels as a bound parameter; the texts themselves never change with
// the values, only with the number of groups and, on the types that keep one
// LIKE term per folder level (SQL Server, Oracle), with the number of levels.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_param.h"

namespace strova {

// A statement text and the values of its parameter markers, in order.
struct QueryText {
  std::string strText;
  DBParams params;

  // The text with each marker shown as its value (texts quoted, their control
  // characters escaped as log lines show client text), for log lines only;
  // never sent to a database.
  std::string DisplayText() const;
};

// The root of the home directory in the stored FolderPath form.
constexpr std::string_view kRootFolderPath = "\\\\";

QueryText CheckLoginAuthQuery(int32_t db_type, const std::string& member_id);
QueryText CheckCryptTypeQuery();
QueryText GetUserGroupKeyQuery(int32_t member_key);
QueryText GetDBGroupDataQuery();
// The shared group version (CD_GroupVersion): read, and raised by one (the
// update, then the first row when there was none).
QueryText GroupVersionQuery();
QueryText RaiseGroupVersionQuery();
QueryText FirstGroupVersionQuery();

// The authority queries for the path given by its components (top first; an
// empty list is the home root).
QueryText UserAccessAuthQuery(int32_t db_type, int32_t member_key,
                              const std::vector<std::string>& components);
QueryText GroupAccessAuthQuery(int32_t db_type, const std::set<int32_t>& group_keys,
                               const std::vector<std::string>& components);

// The authority queries for a whole folder tree: the rows on the root, on
// every folder down to the one named by `components` and on every folder
// below it, each with its folder's FolderPath as the database folds it for
// comparing (FOLDERKEY), in no particular order.
QueryText UserTreeAuthQuery(int32_t db_type, int32_t member_key,
                            const std::vector<std::string>& components);
QueryText GroupTreeAuthQuery(int32_t db_type, const std::set<int32_t>& group_keys,
                             const std::vector<std::string>& components);

// Folder table maintenance; paths are in the stored FolderPath form.
// The folders whose path begins with `prefix`: FolderPath and FOLDERKEY.
QueryText GetSubFolderPathListQuery(int32_t db_type, const std::string& prefix);

// Whole-folder changes, one statement per table whatever the number of rows:
// the rows of the folder `key` (stored paths equal to it, by the dialect's
// case rule) and, with `subtree`, of every folder below it (paths beginning
// with it and the separator). The paths are bound patterns, escaped.
//
// Moves the rows of `old_key` and its subtree to lie below `new_key`.
QueryText MoveFolderTreeQuery(int32_t db_type, const std::string& old_key,
                              const std::string& new_key);
// Deletes the group and member authority rows of the folders, then their
// CB_Folder rows (the authority deletes find the folders through them).
std::vector<QueryText> DeleteFolderRowsQueries(int32_t db_type, const std::string& key,
                                               bool subtree);

// The system log's retention: removes the Log_System rows written before
// `cut_off_date` ("YYYY-MM-DD", made by the service from the clock, never
// from outside), in the delete form the type accepts.
QueryText DeleteSystemLogQuery(int32_t db_type, const std::string& cut_off_date);

// Whether the folder path update and the folder delete of this type run in one
// transaction.
bool FolderChangesUseTransaction(int32_t db_type);

}  // namespace strova
