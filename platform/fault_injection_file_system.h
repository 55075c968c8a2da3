// A FileSystem that passes every call to another one but can be told to fail
// chosen operations, or to run out of disk space after a number of bytes, so
// tests can reach the failure paths of their callers (full disk, failing
// rename, a file that cannot be opened).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace strova {

enum class FsOp {
  kOpenFile,
  kRead,
  kWrite,
  kCreateDirectory,
  kRemoveDirectory,
  kDeleteFile,
  kRename,
  kListDirectory,
  kGetDiskSpace,
  kOpenLockFile,
  kCount,
};

class FaultInjectionFileSystem : public FileSystem {
 public:
  explicit FaultInjectionFileSystem(std::unique_ptr<FileSystem> base);

  // Makes every later call of `op` fail with `error` (0 lets it through
  // again); a failed write sets errno to EIO. Thread-safe.
  void SetError(FsOp op, int error);

  // Lets files opened through this object write `bytes` more bytes in all;
  // the write that crosses the limit writes what fits and fails with
  // kFsDiskFull and errno ENOSPC. A negative value removes the limit.
  void SetWriteLimit(int64_t bytes);

  const std::string& Root() const override;
  std::unique_ptr<Directory> OpenRoot() override;
  int GetEntry(const std::string& path, FileEntry* out) override;
  int ListDirectory(const std::string& path, std::vector<FileEntry>* out) override;
  int OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override;
  int CreateDirectory(const std::string& path) override;
  int RemoveDirectory(const std::string& path) override;
  int DeleteFile(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int CheckReplaceable(const std::string& path) override;
  // Fails as Rename is told to.
  int ReplaceFile(const std::string& from, const std::string& to) override;
  int OpenLockFile(const std::string& path, std::unique_ptr<LockFile>* out) override;
  int GetDiskSpace(uint64_t* free_bytes, uint64_t* total_bytes) override;

  // Used by the files it hands out.
  int ErrorFor(FsOp op) const;
  // Takes up to n bytes of the write allowance; returns how many may be written.
  size_t TakeWriteAllowance(size_t n);

 private:
  std::unique_ptr<FileSystem> m_pBase;
  std::atomic<int> m_errors[static_cast<int>(FsOp::kCount)];
  std::mutex m_mutex;
  int64_t m_nWriteLimit = -1;
};

}  // namespace strova
