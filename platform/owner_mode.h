// Files and folders that hold secrets (the service log, the embedded database)
// are kept to the service's user, whatever the umask and whatever an earlier
// version of the program left behind.
#pragma once

#include <sys/types.h>

namespace strova {

// Gives the open file or directory `fd` exactly `mode` when it belongs to this
// process's user; an entry of another user keeps the mode its owner chose.
// False when the mode cannot be read or changed, or the entry is not ours.
bool RestrictToOwner(int fd, mode_t mode);

}  // namespace strova
