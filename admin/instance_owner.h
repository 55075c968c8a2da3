// Running as the instance's owner: every file of an instance belongs to the
// account the service runs as. An administrator who runs strova2-admin as
// root (plain sudo) would otherwise leave files that account cannot open.
#pragma once

#include <string>

namespace strova {

// When this process runs as root and `dir` exists and belongs to another
// account, drops to that account for good: its groups (the account's
// supplementary groups, or none when the owner has no account entry), its
// primary group (the directory's group without an entry), then its user id.
// True when nothing had to change or the switch succeeded; false with *error
// when it failed, before anything was touched.
bool BecomeInstanceOwner(const std::string& dir, std::string* error);

}  // namespace strova
