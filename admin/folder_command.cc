// `strova2-admin folder add|list|remove` and `grant|revoke`: the folder rows
// (CB_Folder) that carry authorities, and the authorities of members
// (CB_UserAuthority) and groups (CB_GroupAuthority) on them. Folders are named
// by their path below the home directory ("/" is the home directory itself),
// stored in the case of the names on disk when the folder exists.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>

#include "admin/admin_command.h"
#include "admin/admin_db.h"

namespace strova {
namespace {

// One instance serves all the subcommands registered below. An empty member and a negative group
// mean that the option was not given, and an empty authority that no letter was typed.
struct FolderOptions {
  std::string path;
  std::string member;
  int32_t group = -1;
  std::string authority;
};

// Tells that `key` is stored as typed, since its folder is not in the home directory.
void WarnMissingFolder(const std::string& key) {
  AdminWarn("the folder " + PathFromFolderKey(key) +
            " does not exist in the home directory; its path is stored as given");
}

// The folder's key, adding its row when `create` is set and there is none.
std::optional<int32_t> FolderRow(CDBMaster* db, const std::string& folder_key, bool create) {
  // Looks for the row first, so that an existing folder is never inserted twice by one call. An
  // empty result means "no row found" when create is false and "insert failed" when it is true;
  // GrantOrRevoke picks its message accordingly.
  if (std::optional<int32_t> key = FindFolderKey(db, folder_key)) return key;
  if (!create) return std::nullopt;
  return InsertReturningKey(db, "INSERT INTO CB_Folder (FolderPath) VALUES (?)", "K_FolderID",
                            {folder_key});
}

// Adding a folder that already has a row counts as success and changes nothing, so the command can
// be repeated. The warning about a folder missing on disk comes only once a row was really added.
int AddFolder(const FolderOptions& o) {
  std::string key, error;
  bool exists = false;
  if (!FolderKeyOnDisk(o.path, &key, &exists, &error)) return AdminFail(error);
  CDBMaster db;
  if (FindFolderKey(&db, key)) {
    std::printf("Folder %s exists already.\n", PathFromFolderKey(key).c_str());
    return 0;
  }
  std::optional<int32_t> id = FolderRow(&db, key, true);
  if (!id) return AdminFail("the folder could not be added (see the lines above)");
  if (!exists) WarnMissingFolder(key);
  std::printf("Folder %s added (key %d).\n", PathFromFolderKey(key).c_str(), *id);
  return 0;
}

// Reads folders, member authorities and group authorities with separate queries and joins them in
// memory by folder key. A single SQL join of the three would pair every member row of a folder
// with every group row.
int ListFolders() {
  CDBMaster db;
  auto folders = db.SelectDB("SELECT K_FolderID, FolderPath FROM CB_Folder ORDER BY FolderPath");
  // The LEFT JOIN keeps an authority in the list even when its member row is gone.
  auto users = db.SelectDB(
      "SELECT UA.K_FolderID, UA.Authority, M.MEMBERID FROM CB_UserAuthority UA "
      "LEFT JOIN CD_MEMBER M ON M.K_MEMBERID = UA.K_MemberID ORDER BY M.MEMBERID");
  auto groups = db.SelectDB(
      "SELECT K_FolderID, Authority, K_GroupID FROM CB_GroupAuthority ORDER BY K_GroupID");
  // All three results are checked before the first line is printed, so a failed query gives an
  // error and not a partial table.
  if (!folders || !users || !groups) {
    return AdminFail("the folders could not be read (see the lines above)");
  }
  // "member demo:W group 3:R" per folder key.
  std::map<int32_t, std::string> rights;
  for (; !users->IsEOF(); users->MoveNext()) {
    int32_t id = 0;
    std::string letter, member;
    CDBLogic::fnADOGetInt(users.get(), "K_FolderID", &id);
    CDBLogic::fnADOGetString(users.get(), "Authority", &letter);
    CDBLogic::fnADOGetString(users.get(), "MEMBERID", &member);
    // The blank goes in only when the folder has an entry already: "member demo:W" followed by
    // group 3 with R becomes "member demo:W group 3:R".
    rights[id] += (rights[id].empty() ? "" : " ") + ("member " + member + ":" + letter);
  }
  for (; !groups->IsEOF(); groups->MoveNext()) {
    int32_t id = 0, group = 0;
    std::string letter;
    CDBLogic::fnADOGetInt(groups.get(), "K_FolderID", &id);
    CDBLogic::fnADOGetString(groups.get(), "Authority", &letter);
    CDBLogic::fnADOGetInt(groups.get(), "K_GroupID", &group);
    rights[id] += (rights[id].empty() ? "" : " ") + ("group " + std::to_string(group) + ":" + letter);
  }
  std::printf("KEY\tPATH\tAUTHORITIES\n");
  for (; !folders->IsEOF(); folders->MoveNext()) {
    int32_t id = 0;
    std::string path;
    CDBLogic::fnADOGetInt(folders.get(), "K_FolderID", &id);
    CDBLogic::fnADOGetString(folders.get(), "FolderPath", &path);
    // For a folder without authorities, rights[id] creates an empty string, and the last column
    // stays blank.
    std::printf("%d\t%s\t%s\n", id, PathFromFolderKey(path).c_str(), rights[id].c_str());
  }
  return 0;
}

int RemoveFolder(const FolderOptions& o) {
  std::string key, error;
  bool exists = false;
  if (!FolderKeyOnDisk(o.path, &key, &exists, &error)) return AdminFail(error);
  CDBMaster db;
  std::optional<int32_t> id = FindFolderKey(&db, key);
  if (!id) return AdminFail("no folder row for " + PathFromFolderKey(key));
  // The authorities go before the folder row they refer to, and all of it is one transaction. The
  // && chain stops at the first failure, so a commit happens only after all three deletes
  // succeeded.
  bool ok = db.BeginTrans() &&
            db.ExecuteSQL("DELETE FROM CB_UserAuthority WHERE K_FolderID = ?", {*id}) &&
            db.ExecuteSQL("DELETE FROM CB_GroupAuthority WHERE K_FolderID = ?", {*id}) &&
            db.ExecuteSQL("DELETE FROM CB_Folder WHERE K_FolderID = ?", {*id}) && db.CommitTrans();
  if (!ok) {
    db.RollbackTrans();
    return AdminFail("the folder could not be removed (see the lines above)");
  }
  std::printf("Folder %s removed with its authorities.\n", PathFromFolderKey(key).c_str());
  return 0;
}

// Grant replaces whatever authority the member or group has on the folder; revoke deletes it, or
// deletes it only if it equals the given letter. The options are checked before the database is
// opened, and the member or group is looked up before the transaction begins, so those failures
// need no rollback.
int GrantOrRevoke(const FolderOptions& o, bool grant) {
  std::string key, error;
  bool exists = false;
  if (!FolderKeyOnDisk(o.path, &key, &exists, &error)) return AdminFail(error);
  std::string letter = o.authority;
  // Lets "w" pass for "W". The cast to unsigned char is needed because toupper is undefined for
  // negative char values.
  for (char& c : letter) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // An empty letter passes here because revoke may omit it; the next check refuses it for grant.
  if (!letter.empty() && letter != "X" && letter != "R" && letter != "W" && letter != "D") {
    return AdminFail("the authority is one of X (no access), R (read), W (read and write), "
                     "D (read, write and delete)");
  }
  if (grant && letter.empty()) return AdminFail("grant needs an authority: X, R, W or D");
  // The two sides are equal when both or neither are given. With only --group 3 they are true and
  // false, and the call goes on; with --member as well both are false, and it fails.
  if (o.member.empty() == (o.group < 0)) return AdminFail("give either --member ID or --group KEY");

  CDBMaster db;
  int32_t who = o.group;
  std::string table = "CB_GroupAuthority", column = "K_GroupID", whom;
  if (!o.member.empty()) {
    std::optional<int32_t> member = FindMemberKey(&db, o.member);
    if (!member) return AdminFail("no member " + o.member);
    who = *member;
    table = "CB_UserAuthority";
    column = "K_MemberID";
    whom = "member " + o.member;
  } else {
    if (!GroupExists(&db, o.group)) return AdminFail("no group " + std::to_string(o.group));
    whom = "group " + std::to_string(o.group);
  }
  std::string path = PathFromFolderKey(key);
  if (!db.BeginTrans()) return AdminFail("no transaction (see the lines above)");
  // Runs inside the transaction, so a folder row created for a grant disappears again if the grant
  // itself fails. Revoke passes false and never creates a row.
  std::optional<int32_t> folder = FolderRow(&db, key, grant);
  if (!folder) {
    db.RollbackTrans();
    if (!grant) return AdminFail("no such grant: no authorities on " + path);
    return AdminFail("the folder row could not be added (see the lines above)");
  }
  // The tail shared by the SELECT and the DELETE, so that the check and the removal match the same
  // rows. Table and column are the fixed names chosen above; the values are bound.
  std::string rows = " FROM " + table + " WHERE K_FolderID = ? AND " + column + " = ?";
  // The order must follow the placeholders: folder, then member or group, then the optional
  // letter.
  DBParams remove_params = {*folder, who};
  // With a letter, revoke touches only that authority: revoking W from a member who holds R finds
  // no row and reports that there is no such grant.
  if (!grant && !letter.empty()) {
    rows += " AND UPPER(Authority) = ?";
    remove_params.push_back(letter);
  }
  const std::string remove = "DELETE" + rows;
  if (!grant) {
    // A DELETE that matches no rows is not an error in SQL, so revoke looks first in order to
    // report a missing grant.
    auto rs = db.SelectDB("SELECT K_FolderID" + rows, remove_params);
    if (!rs) {
      db.RollbackTrans();
      return AdminFail("the authority could not be read (see the lines above)");
    }
    if (rs->IsEOF()) {
      db.RollbackTrans();
      return AdminFail("no such grant: " + whom + " has no " +
                       (letter.empty() ? std::string("authority") : letter) + " on " + path);
    }
  }
  // For a grant, the old rows are deleted before the new one is inserted: a member with R who is
  // granted W ends up with W alone. If the insert fails, the rollback brings R back.
  bool ok = db.ExecuteSQL(remove, remove_params) &&
            (!grant || db.ExecuteSQL("INSERT INTO " + table + " (K_FolderID, " + column +
                                         ", Authority) VALUES (?, ?, ?)",
                                     {*folder, who, letter})) &&
            db.CommitTrans();
  if (!ok) {
    db.RollbackTrans();
    return AdminFail("the authority could not be changed (see the lines above)");
  }
  if (grant) {
    if (!exists) WarnMissingFolder(key);
    std::printf("Granted %s on %s to %s.\n", letter.c_str(), path.c_str(), whom.c_str());
  } else {
    std::printf("Revoked the authority of %s on %s.\n", whom.c_str(), path.c_str());
  }
  return 0;
}

}  // namespace

void AddFolderCommand(CLI::App* app, AdminAction* action) {
  // Shared by the callbacks and the actions they set, since parsing and running both happen after
  // this function has returned.
  auto o = std::make_shared<FolderOptions>();
  CLI::App* folder = app->add_subcommand("folder", "Folder rows that carry authorities");
  folder->require_subcommand(1);

  CLI::App* add = folder->add_subcommand("add", "Add a folder row (the folder on disk is not touched)");
  add->add_option("PATH", o->path, "Path below the home directory, e.g. /Team/Docs")->required();
  add->callback([o, action] { *action = [o] { return AddFolder(*o); }; });

  CLI::App* list = folder->add_subcommand("list", "List the folder rows and their authorities");
  list->callback([action] { *action = [] { return ListFolders(); }; });

  CLI::App* remove = folder->add_subcommand("remove", "Remove a folder row and its authorities");
  remove->add_option("PATH", o->path, "Path below the home directory")->required();
  remove->callback([o, action] { *action = [o] { return RemoveFolder(*o); }; });

  // Both commands take the same options and differ only in the flag, which the lambdas capture by
  // value because the loop variable is gone when they run.
  for (bool grant : {true, false}) {
    CLI::App* cmd = app->add_subcommand(
        grant ? "grant" : "revoke",
        grant ? "Give a member or group an authority on a folder: X none, R read, W write, D delete"
              : "Take a member's or group's authority on a folder away");
    cmd->add_option("PATH", o->path, "Path below the home directory, / for the home directory")
        ->required();
    // Not marked as required, because revoke works without it; GrantOrRevoke insists on it for
    // grant.
    cmd->add_option("AUTHORITY", o->authority, "X, R, W or D");
    cmd->add_option("--member", o->member, "Member id");
    cmd->add_option("--group", o->group, "Group key");
    cmd->callback([o, action, grant] { *action = [o, grant] { return GrantOrRevoke(*o, grant); }; });
  }
}

}  // namespace strova
