#include "admin/instance_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace strova {

bool BecomeInstanceOwner(const std::string& dir, std::string* error) {
  struct stat st;
  if (geteuid() != 0 || stat(dir.c_str(), &st) != 0 || st.st_uid == 0) return true;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  getpwuid_r(st.st_uid, &pw, buf, sizeof buf, &found);
  const gid_t gid = found != nullptr ? found->pw_gid : st.st_gid;
  const std::string who = found != nullptr ? found->pw_name : std::to_string(st.st_uid);
  const bool groups_set = found != nullptr ? initgroups(found->pw_name, gid) == 0 : setgroups(0, nullptr) == 0;
  if (!groups_set || setgid(gid) != 0 || setuid(st.st_uid) != 0) {
    *error = "cannot run as " + who + ", the owner of " + dir + ": " + std::strerror(errno);
    return false;
  }
  // A switch that could be undone was not complete.
  if (setuid(0) == 0) {
    *error = "cannot give up root to run as " + who + ", the owner of " + dir;
    return false;
  }
  return true;
}

}  // namespace strova
