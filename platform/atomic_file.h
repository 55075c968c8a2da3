// Replacing a file's whole content so that readers see either the old or the
// new file, never a part: write a temporary file beside it, fsync, rename over
// it, fsync the directory. The file operations go through FileReplaceOps so that
// tests can make them fail (full disk, failing rename, a file that cannot be
// opened for reading).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace strova {

// The steps a replacement, and a reader of the replaced file, use; each returns
// 0 or an errno value. The default calls the system. Tests derive from it and
// override a step to inject a fault. Must be safe to call from any thread.
class FileReplaceOps {
 public:
  virtual ~FileReplaceOps() = default;
  // Writes all of `data` to `fd`.
  virtual int Write(int fd, std::string_view data);
  virtual int Sync(int fd);
  virtual int Rename(const std::string& from, const std::string& to);
  // Opens `path` read-only (close-on-exec) into *fd.
  virtual int OpenForRead(const std::string& path, int* fd);

  // The process-wide default (system calls); never null, never freed.
  static FileReplaceOps* Default();
};

// Replaces the content of `path` with `data`. A new file gets mode `new_mode`;
// an existing one keeps its mode, and its owner and group where the process may
// set them. Returns 0, or the errno value of the step that failed, in which case
// the file is unchanged and no temporary file is left. Callers that may race
// hold a FileLock.
int ReplaceFileContents(const std::string& path, std::string_view data, mode_t new_mode,
                        FileReplaceOps* ops = FileReplaceOps::Default());

}  // namespace strova
