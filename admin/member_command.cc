// `strova2-admin member add|list|remove|passwd`: the members who may log in
// (CD_MEMBER). Passwords are read from a prompt or stdin, never from the
// command line, and never printed; PASSWD stays the plain text column that the
// suite's other programs read.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "admin/admin_command.h"
#include "admin/admin_db.h"

namespace strova {
namespace {

// One object serves the add, remove and passwd subcommands; each fills only the fields it has
// options for, and the rest keep their defaults.
struct MemberOptions {
  std::string id;
  std::string name;
  bool password_stdin = false;
};

// An id made of nothing but blanks cannot be typed at a login.
bool IsBlank(const std::string& id) {
  return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

int AddMember(const MemberOptions& o) {
  if (IsBlank(o.id)) return AdminFail("a member id may not be empty or only blanks");
  std::string password, error;
  if (!ReadPassword(o.password_stdin, &password, &error)) return AdminFail(error);
  CDBMaster db;
  if (FindMemberKey(&db, o.id)) return AdminFail("member " + o.id + " exists already");
  if (!db.ExecuteSQL("INSERT INTO CD_MEMBER (MEMBERID, PASSWD, MEMBERNAME) VALUES (?, ?, ?)",
                     {o.id, password, o.name})) {
    return AdminFail("member " + o.id + " could not be added (see the lines above)");
  }
  std::optional<int32_t> key = FindMemberKey(&db, o.id);
  if (!key) return AdminFail("member " + o.id + " was added but cannot be read back");
  std::printf("Member %s added (key %d).\n", o.id.c_str(), *key);
  return 0;
}

int ListMembers() {
  CDBMaster db;
  auto rs = db.SelectDB("SELECT K_MEMBERID, MEMBERID, MEMBERNAME FROM CD_MEMBER ORDER BY MEMBERID");
  if (!rs) return AdminFail("the members could not be read (see the lines above)");
  std::printf("KEY\tMEMBERID\tNAME\n");
  for (; !rs->IsEOF(); rs->MoveNext()) {
    // Declared inside the loop so that each row starts from 0 and empty strings and nothing can
    // carry over from the row before.
    int32_t key = 0;
    std::string id, name;
    CDBLogic::fnADOGetInt(rs.get(), "K_MEMBERID", &key);
    CDBLogic::fnADOGetString(rs.get(), "MEMBERID", &id);
    CDBLogic::fnADOGetString(rs.get(), "MEMBERNAME", &name, nullptr, false);
    std::printf("%d\t%s\t%s\n", key, id.c_str(), name.c_str());
  }
  return 0;
}

int RemoveMember(const MemberOptions& o) {
  CDBMaster db;
  // The other tables name a member by its numeric key, so the id is resolved first; an unknown id
  // ends here, before any transaction is begun.
  std::optional<int32_t> key = FindMemberKey(&db, o.id);
  if (!key) return AdminFail("no member " + o.id);
  // The member and everything that names it go together or not at all.
  bool ok = db.BeginTrans() &&
            db.ExecuteSQL("DELETE FROM CB_UserAuthority WHERE K_MemberID = ?", {*key}) &&
            db.ExecuteSQL("DELETE FROM CD_RELATION WHERE K_MEMBERID = ?", {*key}) &&
            db.ExecuteSQL("DELETE FROM CD_MEMBER WHERE K_MEMBERID = ?", {*key}) && db.CommitTrans();
  // The chain stops at the first step that fails, the commit included, and the rollback then
  // undoes whatever the earlier deletes did.
  if (!ok) {
    db.RollbackTrans();
    return AdminFail("member " + o.id + " could not be removed (see the lines above)");
  }
  std::printf("Member %s removed.\n", o.id.c_str());
  return 0;
}

// Looks the member up before asking for the password, the reverse of AddMember's order, so nobody
// types a password for an id that does not exist.
int ChangePassword(const MemberOptions& o) {
  CDBMaster db;
  std::optional<int32_t> key = FindMemberKey(&db, o.id);
  if (!key) return AdminFail("no member " + o.id);
  std::string password, error;
  if (!ReadPassword(o.password_stdin, &password, &error)) return AdminFail(error);
  if (!db.ExecuteSQL("UPDATE CD_MEMBER SET PASSWD = ? WHERE K_MEMBERID = ?", {password, *key})) {
    return AdminFail("the password could not be changed (see the lines above)");
  }
  std::printf("Password of %s changed.\n", o.id.c_str());
  return 0;
}

}  // namespace

void AddMemberCommand(CLI::App* app, AdminAction* action) {
  // The parser writes into these fields through references after this function has returned. The
  // callbacks, and then the stored action, hold copies of the shared pointer, which keep the
  // object alive until the command has run.
  auto o = std::make_shared<MemberOptions>();
  CLI::App* member = app->add_subcommand("member", "Members who may log in");
  // Exactly one subcommand is accepted, which is why add, remove and passwd can bind their ID to
  // the same field without getting in each other's way.
  member->require_subcommand(1);

  CLI::App* add = member->add_subcommand("add", "Add a member (password from a prompt or stdin)");
  add->add_option("ID", o->id, "Member id (the login name)")->required();
  add->add_option("--name", o->name, "The member's name");
  add->add_flag("--password-stdin", o->password_stdin, "Read the password from stdin");
  add->callback([o, action] { *action = [o] { return AddMember(*o); }; });

  CLI::App* list = member->add_subcommand("list", "List the members");
  list->callback([action] { *action = [] { return ListMembers(); }; });

  CLI::App* remove = member->add_subcommand("remove", "Remove a member, its memberships and authorities");
  remove->add_option("ID", o->id, "Member id")->required();
  remove->callback([o, action] { *action = [o] { return RemoveMember(*o); }; });

  CLI::App* passwd = member->add_subcommand("passwd", "Change a member's password");
  passwd->add_option("ID", o->id, "Member id")->required();
  passwd->add_flag("--password-stdin", o->password_stdin, "Read the password from stdin");
  passwd->callback([o, action] { *action = [o] { return ChangePassword(*o); }; });
}

}  // namespace strova
