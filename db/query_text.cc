#include "db/query_text.h"

#include "db/db_dialect.h"
#include "db/like_pattern.h"
#include "log/log_text.h"

namespace strova {
namespace {

// "FolderPath LIKE ?", with the escape clause when the pattern was escaped or
// the dialect needs it on every pattern.
std::string LikeTerm(const DBDialect& dialect, bool escaped) {
  std::string term = dialect.folder_path_like;
  if (escaped || dialect.like_always_escape) term += dialect.like_escape_clause;
  return term;
}

// The suite's condition that matches the stored paths of the home root and of
// every folder from the top down to the folder named by `components`, one
// LIKE term per level; appends the patterns to `params`.
std::string PathCondition(int32_t db_type, const std::vector<std::string>& components,
                          DBParams* params) {
  const DBDialect& dialect = DialectOf(db_type);
  // The root text holds no character that LIKE escapes, so its term needs no clause of its own.
  std::string condition = LikeTerm(dialect, false) + " ";
  params->emplace_back(std::string(kRootFolderPath));
  std::string pattern;
  bool escaped = false;
  for (const std::string& component : components) {
    bool changed = false;
    std::string part = EscapeLikeText(component, db_type, &changed);
    // Deeper levels contain this one, so they keep the escape clause.
    escaped = escaped || changed;
    // The pattern grows by one level per turn. With R for the root text, Team and Docs give R,
    // RTeam and RTeamRDocs: three terms and three parameters. For A_B and Docs, the last pattern
    // RA?_BRDocs still needs the clause although Docs itself was unchanged.
    pattern += kRootFolderPath;
    pattern += part;
    condition += "OR " + LikeTerm(dialect, escaped) + " ";
    params->emplace_back(pattern);
  }
  return condition;
}

// The stored path of the folder named by `components` with a closing
// separator ("\\Team\\Docs\\"; the root "\\"): the one parameter of the
// dialects that cut a path into its levels themselves.
std::string LevelsParameter(const std::vector<std::string>& components) {
  std::string path(kRootFolderPath);
  for (const std::string& component : components) {
    path += component;
    path += kRootFolderPath;
  }
  return path;
}

// The condition on CB_Folder that matches the root and every folder down to
// the one named by `components`; appends its parameters to `params`.
std::string FolderCondition(int32_t db_type, const std::vector<std::string>& components,
                            DBParams* params) {
  const DBDialect& dialect = DialectOf(db_type);
  // A null folder_path_in_levels marks the dialects that need the LIKE list. The other branch
  // binds the path unescaped, as it is not a LIKE pattern.
  if (dialect.folder_path_in_levels == nullptr) return PathCondition(db_type, components, params);
  params->emplace_back(LevelsParameter(components));
  return std::string(dialect.folder_path_in_levels) + " ";
}

// The condition on CB_Folder that matches the root, every folder down to the
// one named by `components` and every folder below that one; appends its
// parameters to `params`.
std::string FolderTreeOfLevelsCondition(int32_t db_type, const std::vector<std::string>& components,
                                        DBParams* params) {
  std::string condition = FolderCondition(db_type, components, params);
  bool escaped = false;
  params->emplace_back(EscapeLikeText(LevelsParameter(components), db_type, &escaped) + "%");
  return "(" + condition + "OR " + LikeTerm(DialectOf(db_type), escaped) + ")";
}

// The rows of the authority table `table` (called `alias`) whose owner
// column `owner` (K_MemberID or K_GroupID) meets `owners`, on the folders
// that `folders` selects: the letter, the folder, the owner and the folder's
// stored, folded and measured path (in no order: the reader sorts them).
std::string TreeAuthorityText(int32_t db_type, const std::string& table, const std::string& alias,
                              const std::string& owner, const std::string& folders,
                              const std::string& owners) {
  const DBDialect& dialect = DialectOf(db_type);
  return "SELECT " + alias + ".Authority AS AUTH, FD.K_FolderID, " + alias + "." + owner +
         ", FD.FolderPath, FD.FOLDERKEY, FD.FOLDERPATHLENGTH FROM " + table + " " + alias +
         " INNER JOIN (SELECT K_FolderID, FolderPath, " + dialect.folder_path_folded +
         " AS FOLDERKEY, " + dialect.folder_path_length +
         " AS FOLDERPATHLENGTH FROM CB_Folder WHERE " + folders + ") FD ON " + alias +
         ".K_FolderID = FD.K_FolderID AND " + owners;
}

// The number of characters of a UTF-8 text, as the databases count them.
int32_t CharacterCount(const std::string& text) {
  int32_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The condition on CB_Folder that matches the folder `key` and, with
// `subtree`, every folder below it; appends its patterns to `params`.
std::string FolderTreeCondition(int32_t db_type, const std::string& key, bool subtree,
                                DBParams* params) {
  const DBDialect& dialect = DialectOf(db_type);
  bool escaped = false;
  std::string pattern = EscapeLikeText(key, db_type, &escaped);
  std::string condition = LikeTerm(dialect, escaped);
  params->emplace_back(pattern);
  if (!subtree) return condition;
  params->emplace_back(pattern + std::string(kRootFolderPath) + "%");
  return "(" + condition + " OR " + LikeTerm(dialect, escaped) + ")";
}

}  // namespace

std::string QueryText::DisplayText() const {
  std::string out;
  size_t next = 0;
  bool quoted = false;
  for (char c : strText) {
    // A "?" inside quotes is a literal, as in ESCAPE '?', and must not use up a value; otherwise
    // later markers would show the wrong ones. Markers beyond the last value stay as "?".
    if (c == '\'') quoted = !quoted;
    if (c == '?' && !quoted && next < params.size()) {
      const DBParam& param = params[next++];
      if (const int32_t* number = std::get_if<int32_t>(&param)) {
        out += std::to_string(*number);
      } else {
        // Values may be client text (paths): escaped as in every log line.
        out += '\'' + EscapeLogText(std::get<std::string>(param)) + '\'';
      }
      continue;
    }
    out += c;
  }
  return out;
}

QueryText CheckLoginAuthQuery(int32_t db_type, const std::string& member_id) {
  // The id is selected as well because the database may match it loosely;
  // CDBMaster::CheckLoginAuth compares it exactly.
  return {std::string("SELECT K_MEMBERID, PASSWD, MEMBERID FROM CD_MEMBER WHERE ") +
              DialectOf(db_type).member_id_match,
          {member_id}};
}

QueryText CheckCryptTypeQuery() { return {"SELECT CryptType FROM CD_Server", {}}; }

QueryText GetUserGroupKeyQuery(int32_t member_key) {
  return {"\t\t\t\t   SELECT K_GROUPID\t\t\t\t   FROM CD_RELATION\t\t\t\t   WHERE K_MEMBERID = ?",
          {member_key}};
}

QueryText GroupVersionQuery() {
  return {"SELECT COALESCE(MAX(Version), 0) AS Version FROM CD_GroupVersion", {}};
}

QueryText RaiseGroupVersionQuery() {
  return {"UPDATE CD_GroupVersion SET Version = Version + 1", {}};
}

QueryText FirstGroupVersionQuery() {
  return {"INSERT INTO CD_GroupVersion (Version) SELECT 1 WHERE NOT EXISTS "
          "(SELECT 1 FROM CD_GroupVersion)",
          {}};
}

QueryText GetDBGroupDataQuery() {
  return {"\t\t\t\t\tSELECT K_GroupID, K_GroupID_P, GroupName, Depth, Position "
          "\t\t\t\t\tFROM CD_Group WHERE IsGuestGroup <> 1 "
          "\t\t\t\t\tORDER BY Depth, Position",
          {}};
}

QueryText UserAccessAuthQuery(int32_t db_type, int32_t member_key,
                              const std::vector<std::string>& components) {
  QueryText query;
  // The folder condition is built first because its markers sit in the inner select, ahead of the
  // member key's. Two LIKE levels bind three patterns, then the key as the fourth value.
  std::string condition = FolderCondition(db_type, components, &query.params);
  query.params.emplace_back(member_key);
  // The matched folders lie on one chain from the root, so descending length puts the deepest
  // first: with R two characters long, RTeamRDocs (12), RTeam (6), R (2). The inner join drops
  // folders where the member has no authority row.
  query.strText =
      std::string(
          "\t\t\t\t\t\tSELECT UA.Authority AS AUTH, UA.K_FolderID, UA.K_MemberID, FD.FolderPath, "
          "FD.FOLDERPATHLENGTH "
          "\t\t\t\t\t\t  FROM CB_UserAuthority UA "
          "\t\t\t\t\t\tINNER JOIN "
          "\t\t\t\t\t\t( "
          "\t\t\t\t\t\t\tSELECT K_FolderID, FolderPath, ") +
      DialectOf(db_type).folder_path_length +
      " AS FOLDERPATHLENGTH "
      "\t\t\t\t\t\t\t  FROM CB_Folder "
      "\t\t\t\t\t\t\t WHERE " +
      condition +
      " \t\t\t\t\t\t) FD"
      "\t\t\t\t\t\tON UA.K_FolderID = FD.K_FolderID AND UA.K_MemberID = ? "
      "\t\t\t\t\t\tORDER BY FD.FOLDERPATHLENGTH DESC";
  return query;
}

QueryText GroupAccessAuthQuery(int32_t db_type, const std::set<int32_t>& group_keys,
                               const std::vector<std::string>& components) {
  QueryText query;
  std::string condition = FolderCondition(db_type, components, &query.params);
  std::string groups;
  // Needs at least one key, as the terms fill a pair of parentheses. Keys 3 and 7 give two terms
  // joined by OR, bound in ascending order after the folder parameters.
  for (int32_t key : group_keys) {
    groups += groups.empty() ? "GA.K_GroupID = ?" : " OR GA.K_GroupID = ?";
    query.params.emplace_back(key);
  }
  query.strText =
      std::string(
          "\t\t\t\t\t\tSELECT GA.Authority AS AUTH, GA.K_FolderID, GA.K_GroupID, FD.FolderPath, "
          "FD.FOLDERPATHLENGTH "
          "\t\t\t\t\t\t  FROM CB_GroupAuthority GA "
          "\t\t\t\t\t\tINNER JOIN "
          "\t\t\t\t\t\t( "
          "\t\t\t\t\t\t\tSELECT K_FolderID, FolderPath, ") +
      DialectOf(db_type).folder_path_length +
      " AS FOLDERPATHLENGTH "
      "\t\t\t\t\t\t\t  FROM CB_Folder "
      "\t\t\t\t\t\t\t WHERE " +
      condition +
      " \t\t\t\t\t\t) FD "
      "\t\t\t\t\t\tON GA.K_FolderID = FD.K_FolderID AND (" +
      groups +
      ") "
      "\t\t\t\t\t\tORDER BY FD.FOLDERPATHLENGTH DESC";
  return query;
}

QueryText UserTreeAuthQuery(int32_t db_type, int32_t member_key,
                            const std::vector<std::string>& components) {
  QueryText query;
  const std::string folders = FolderTreeOfLevelsCondition(db_type, components, &query.params);
  query.params.emplace_back(member_key);
  query.strText = TreeAuthorityText(db_type, "CB_UserAuthority", "UA", "K_MemberID", folders,
                                    "UA.K_MemberID = ?");
  return query;
}

QueryText GroupTreeAuthQuery(int32_t db_type, const std::set<int32_t>& group_keys,
                             const std::vector<std::string>& components) {
  QueryText query;
  const std::string folders = FolderTreeOfLevelsCondition(db_type, components, &query.params);
  std::string groups;
  for (int32_t key : group_keys) {
    groups += groups.empty() ? "GA.K_GroupID = ?" : " OR GA.K_GroupID = ?";
    query.params.emplace_back(key);
  }
  query.strText = TreeAuthorityText(db_type, "CB_GroupAuthority", "GA", "K_GroupID", folders,
                                    "(" + groups + ")");
  return query;
}

QueryText GetSubFolderPathListQuery(int32_t db_type, const std::string& prefix) {
  bool escaped = false;
  std::string pattern = EscapeLikeText(prefix, db_type, &escaped) + "%";
  const DBDialect& dialect = DialectOf(db_type);
  return {std::string("\t\t\t\t\t\tSELECT FolderPath, ") + dialect.folder_path_folded +
              " AS FOLDERKEY "
              "\t\t\t\t\t\t  FROM CB_Folder "
              "\t\t\t\t\t\t WHERE " +
              LikeTerm(dialect, escaped),
          {pattern}};
}

QueryText MoveFolderTreeQuery(int32_t db_type, const std::string& old_key,
                              const std::string& new_key) {
  QueryText query;
  query.params = {new_key, CharacterCount(old_key) + 1};
  query.strText = std::string("UPDATE CB_Folder SET FolderPath = ") +
                  DialectOf(db_type).folder_path_moved + " WHERE " +
                  FolderTreeCondition(db_type, old_key, true, &query.params);
  return query;
}

std::vector<QueryText> DeleteFolderRowsQueries(int32_t db_type, const std::string& key,
                                               bool subtree) {
  std::vector<QueryText> queries;
  for (const char* table : {"CB_GroupAuthority", "CB_UserAuthority"}) {
    QueryText query;
    query.strText = std::string("DELETE FROM ") + table +
                    " WHERE K_FolderID IN (SELECT K_FolderID FROM CB_Folder WHERE " +
                    FolderTreeCondition(db_type, key, subtree, &query.params) + ")";
    queries.push_back(std::move(query));
  }
  QueryText folders;
  folders.strText = "DELETE FROM CB_Folder WHERE " +
                    FolderTreeCondition(db_type, key, subtree, &folders.params);
  queries.push_back(std::move(folders));
  return queries;
}

QueryText DeleteSystemLogQuery(int32_t db_type, const std::string& cut_off_date) {
  // The comparison is strict, so a row whose WriteDate equals the cut-off stays. The date is part
  // of the text, which is why no values are bound.
  return {std::string(DialectOf(db_type).delete_rows) + "LOG_System where WriteDate < '" +
              cut_off_date + "'",
          {}};
}

bool FolderChangesUseTransaction(int32_t db_type) {
  // Every style other than kEachStatement counts as transactional, including one added later.
  return DialectOf(db_type).transactions != TransactionStyle::kEachStatement;
}

}  // namespace strova
