// `strova2-admin group add|list|remove|join|leave`: the group tree (CD_Group)
// and memberships (CD_RELATION). Groups are named by their key.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "admin/admin_command.h"
#include "admin/admin_db.h"

namespace strova {
namespace {

// After a change of CD_Group: raises the group version the running services
// poll, so that each reloads its group map.
void RaiseGroupVersion(CDBMaster* db) {
  // The change to CD_Group is already stored at this point, so a failure gives only a warning and
  // the command still succeeds.
  if (!db->RaiseGroupVersion()) {
    AdminWarn("the group version could not be raised: running services see the change at "
              "their next reload (RELOAD_GROUP_MAP, or a higher Version in ServerInfo.ini)");
  }
}

// Shared by all group subcommands. A parent of 0 stands for no parent, which makes a top group.
struct GroupOptions {
  std::string name;
  int32_t parent = 0;
  bool guest = false;
  int32_t key = 0;
  std::string member;
};

// Derives the new group's depth from its parent and its position from the number of siblings, then
// inserts the row and raises the group version.
int AddGroup(const GroupOptions& o) {
  CDBMaster db;
  int32_t depth = 0;
  // A top group keeps depth 0. Under a parent of depth 1 the new group gets 2; a parent that does
  // not exist is refused, so that no group hangs below a missing one.
  if (o.parent != 0) {
    auto rs = db.SelectDB("SELECT Depth FROM CD_Group WHERE K_GroupID = ?", {o.parent});
    if (!rs) return AdminFail("the groups could not be read (see the lines above)");
    if (rs->IsEOF()) return AdminFail("no group " + std::to_string(o.parent));
    CDBLogic::fnADOGetInt(rs.get(), "Depth", &depth);
    ++depth;
  }
  // Counting the siblings puts the new group after them: with three at positions 0, 1 and 2 it
  // gets 3. For a top group the siblings are the other rows with parent 0.
  auto count = db.SelectDB("SELECT COUNT(*) AS N FROM CD_Group WHERE K_GroupID_P = ?", {o.parent});
  int32_t position = 0;
  // If the count cannot be read, the group is still added, at position 0.
  if (count && !count->IsEOF()) CDBLogic::fnADOGetInt(count.get(), "N", &position);
  std::optional<int32_t> key = InsertReturningKey(
      &db,
      "INSERT INTO CD_Group (K_GroupID_P, GroupName, Depth, Position, IsGuestGroup) "
      "VALUES (?, ?, ?, ?, ?)",
      "K_GroupID", {o.parent, o.name, depth, position, o.guest ? 1 : 0});
  if (!key) return AdminFail("group " + o.name + " could not be added (see the lines above)");
  // Comes after the insert, so that a service reloading because of the new version finds the row.
  RaiseGroupVersion(&db);
  std::printf("Group %s added (key %d).\n", o.name.c_str(), *key);
  return 0;
}

int ListGroups() {
  CDBMaster db;
  // Sorting by depth lists parents before their subgroups, but not each subtree together; the key
  // settles the order of groups with equal depth and position.
  auto rs = db.SelectDB(
      "SELECT K_GroupID, K_GroupID_P, GroupName, Depth, Position, IsGuestGroup FROM CD_Group "
      "ORDER BY Depth, Position, K_GroupID");
  if (!rs) return AdminFail("the groups could not be read (see the lines above)");
  std::printf("KEY\tPARENT\tDEPTH\tPOSITION\tGUEST\tNAME\n");
  for (; !rs->IsEOF(); rs->MoveNext()) {
    int32_t key = 0, parent = 0, depth = 0, position = 0, guest = 0;
    std::string name;
    CDBLogic::fnADOGetInt(rs.get(), "K_GroupID", &key);
    CDBLogic::fnADOGetInt(rs.get(), "K_GroupID_P", &parent);
    CDBLogic::fnADOGetInt(rs.get(), "Depth", &depth);
    CDBLogic::fnADOGetInt(rs.get(), "Position", &position);
    CDBLogic::fnADOGetInt(rs.get(), "IsGuestGroup", &guest);
    CDBLogic::fnADOGetString(rs.get(), "GroupName", &name, nullptr, false);
    std::printf("%d\t%d\t%d\t%d\t%s\t%s\n", key, parent, depth, position, guest == 1 ? "yes" : "no",
                name.c_str());
  }
  return 0;
}

// Removes the group with its authorities and memberships. A group with subgroups is refused, since
// their K_GroupID_P would then name a row that is gone.
int RemoveGroup(const GroupOptions& o) {
  CDBMaster db;
  if (!GroupExists(&db, o.key)) return AdminFail("no group " + std::to_string(o.key));
  auto children = db.SelectDB("SELECT K_GroupID FROM CD_Group WHERE K_GroupID_P = ?", {o.key});
  if (!children) return AdminFail("the groups could not be read (see the lines above)");
  if (!children->IsEOF()) {
    return AdminFail("group " + std::to_string(o.key) + " has subgroups: remove them first");
  }
  // Rows that refer to the group are deleted before the group itself, all in one transaction, so a
  // failure at any step leaves the group as it was.
  bool ok = db.BeginTrans() &&
            db.ExecuteSQL("DELETE FROM CB_GroupAuthority WHERE K_GroupID = ?", {o.key}) &&
            db.ExecuteSQL("DELETE FROM CD_RELATION WHERE K_GROUPID = ?", {o.key}) &&
            db.ExecuteSQL("DELETE FROM CD_Group WHERE K_GroupID = ?", {o.key}) && db.CommitTrans();
  if (!ok) {
    db.RollbackTrans();
    return AdminFail("group " + std::to_string(o.key) + " could not be removed (see the lines above)");
  }
  // Only after the commit, since a service that reloaded earlier could still read the old groups.
  RaiseGroupVersion(&db);
  std::printf("Group %d removed.\n", o.key);
  return 0;
}

// Brings the membership to the wanted state. Joining a group the member is in, or leaving one the
// member is not in, changes nothing and still returns 0. CD_Group is not touched, and the group
// version is not raised.
int JoinOrLeave(const GroupOptions& o, bool join) {
  CDBMaster db;
  if (!GroupExists(&db, o.key)) return AdminFail("no group " + std::to_string(o.key));
  std::optional<int32_t> member = FindMemberKey(&db, o.member);
  if (!member) return AdminFail("no member " + o.member);
  // Read first so that join does not add a second row for the same pair, and so that the message
  // can tell a change from none.
  auto rs = db.SelectDB("SELECT K_GROUPID FROM CD_RELATION WHERE K_MEMBERID = ? AND K_GROUPID = ?",
                        {*member, o.key});
  if (!rs) return AdminFail("the memberships could not be read (see the lines above)");
  bool is_member = !rs->IsEOF();
  if (join && !is_member &&
      !db.ExecuteSQL("INSERT INTO CD_RELATION (K_MEMBERID, K_GROUPID) VALUES (?, ?)",
                     {*member, o.key})) {
    return AdminFail("the membership could not be added (see the lines above)");
  }
  if (!join && is_member &&
      !db.ExecuteSQL("DELETE FROM CD_RELATION WHERE K_MEMBERID = ? AND K_GROUPID = ?",
                     {*member, o.key})) {
    return AdminFail("the membership could not be removed (see the lines above)");
  }
  if (join) {
    // is_member is the state before the change. Both format strings take the member id and then
    // the group key, so one argument list fits either.
    std::printf(is_member ? "Member %s is in group %d already.\n" : "Member %s joined group %d.\n",
                o.member.c_str(), o.key);
  } else {
    std::printf(is_member ? "Member %s left group %d.\n" : "Member %s is not in group %d.\n",
                o.member.c_str(), o.key);
  }
  return 0;
}

}  // namespace

void AddGroupCommand(CLI::App* app, AdminAction* action) {
  // Held by shared pointer because the callbacks fill in and read the options after this function
  // has returned.
  auto o = std::make_shared<GroupOptions>();
  CLI::App* group = app->add_subcommand("group", "Groups and memberships");
  group->require_subcommand(1);

  CLI::App* add = group->add_subcommand("add", "Add a group; prints its key");
  add->add_option("NAME", o->name, "Group name")->required();
  add->add_option("--parent", o->parent, "Key of the parent group (default: none, a top group)");
  add->add_flag("--guest", o->guest, "A guest group (its authorities are never used)");
  add->callback([o, action] { *action = [o] { return AddGroup(*o); }; });

  CLI::App* list = group->add_subcommand("list", "List the groups");
  list->callback([action] { *action = [] { return ListGroups(); }; });

  CLI::App* remove = group->add_subcommand("remove", "Remove a group without subgroups");
  // Required, since an omitted key would otherwise reach RemoveGroup as the default 0.
  remove->add_option("KEY", o->key, "Group key")->required();
  remove->callback([o, action] { *action = [o] { return RemoveGroup(*o); }; });

  CLI::App* join = group->add_subcommand("join", "Put a member into a group");
  join->add_option("KEY", o->key, "Group key")->required();
  join->add_option("MEMBERID", o->member, "Member id")->required();
  join->callback([o, action] { *action = [o] { return JoinOrLeave(*o, true); }; });

  CLI::App* leave = group->add_subcommand("leave", "Take a member out of a group");
  leave->add_option("KEY", o->key, "Group key")->required();
  leave->add_option("MEMBERID", o->member, "Member id")->required();
  // Join and leave run the same function, and the flag fixed here tells them apart.
  leave->callback([o, action] { *action = [o] { return JoinOrLeave(*o, false); }; });
}

}  // namespace strova
