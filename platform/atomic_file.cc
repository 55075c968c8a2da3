/*
 * Replaces a file by filling a temporary one and renaming it over the target, with the errno of
 * the first failing step carried in one result code. After a failure the remaining write, sync and
 * rename are skipped and the temporary file is unlinked. Write, sync and rename go through the ops
 * object, while the other steps call the system directly.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace strova {

int FileReplaceOps::Write(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may accept only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int FileReplaceOps::Sync(int fd) { return fsync(fd) == 0 ? 0 : errno; }

int FileReplaceOps::Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int FileReplaceOps::OpenForRead(const std::string& path, int* fd) {
  *fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return *fd >= 0 ? 0 : errno;
}

FileReplaceOps* FileReplaceOps::Default() {
  static FileReplaceOps* ops = new FileReplaceOps;
  return ops;
}

int ReplaceFileContents(const std::string& path, std::string_view data, mode_t new_mode,
                        FileReplaceOps* ops) {
  struct stat old_st;
  bool existed = stat(path.c_str(), &old_st) == 0;
  if (!existed && errno != ENOENT) return errno;

  // The temporary name extends the target's own path, so both share a directory and the rename
  // stays within it.
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) return errno;
  temp.assign(name.data());

  int rc = 0;
  if (existed) {
    // Keep the owner where allowed (root, or a group we belong to); the mode always.
    if ((old_st.st_uid != geteuid() || old_st.st_gid != getegid()) &&
        fchown(fd, old_st.st_uid, old_st.st_gid) != 0) {
      (void)!fchown(fd, static_cast<uid_t>(-1), old_st.st_gid);
    }
    // Set after fchown, which can clear the set-user-ID and set-group-ID bits.
    if (fchmod(fd, old_st.st_mode & 07777) != 0) rc = errno;
  } else if (fchmod(fd, new_mode) != 0) {
    rc = errno;
  }
  if (rc == 0) rc = ops->Write(fd, data);
  if (rc == 0) rc = ops->Sync(fd);
  if (close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0) rc = ops->Rename(temp, path);
  if (rc != 0) {
    unlink(temp.c_str());
    return rc;
  }
  // Make the rename itself durable.
  std::string dir = path.substr(0, path.rfind('/') + 1);
  // For "a/b" dir is "a/"; for a plain "b" rfind gives npos, which wraps to 0 when incremented, so
  // dir is empty and "." is opened.
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

}  // namespace strova
