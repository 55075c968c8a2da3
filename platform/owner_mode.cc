/*
 * Compares an open entry's owner and permission bits, and calls fchmod only when the bits differ.
 */
#include "platform/owner_mode.h"

#include <sys/stat.h>
#include <unistd.h>

namespace strova {

bool RestrictToOwner(int fd, mode_t mode) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 07777) == mode) return true;
  return fchmod(fd, mode) == 0;
}

}  // namespace strova
