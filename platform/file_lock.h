// An advisory lock that every process writing a file takes before it changes
// it: an exclusive flock on a lock file kept beside the file (the file itself is
// replaced by rename, so it cannot carry the lock).
#pragma once

#include <string>

namespace strova {

class FileLock {
 public:
  // Creates `lock_path` when missing (mode 0600) and waits until the lock is
  // held. On failure ok() is false and error() holds the errno value. Locks of
  // different FileLock objects exclude each other, within one process too.
  explicit FileLock(const std::string& lock_path);
  ~FileLock();  // releases the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace strova
