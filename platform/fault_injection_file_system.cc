/*
 * Wraps another file system and makes chosen operations fail, or lets the disk seem to fill up
 * after a set number of bytes. Each wrapped call first asks ErrorFor for its operation's error and
 * reaches the base only when that is 0. Files opened here keep a pointer back to the wrapper and
 * ask it on every read, write and truncate, so a changed setting also affects files already open.
 * The wrapper must therefore outlive them.
 */
#include "platform/fault_injection_file_system.h"

#include <algorithm>
#include <cerrno>

namespace strova {
namespace {

// Passes reads and writes to the real file unless the owner says otherwise.
class FaultInjectionFile : public File {
 public:
  FaultInjectionFile(std::unique_ptr<File> base, FaultInjectionFileSystem* fs)
      : m_pBase(std::move(base)), m_pFs(fs) {}

  int Read(void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (int err = m_pFs->ErrorFor(FsOp::kRead)) return err;
    return m_pBase->Read(buf, n, got);
  }

  int Write(const void* buf, size_t n) override {
    // errno is EIO whichever error was injected; only the return value tells them apart.
    if (int err = m_pFs->ErrorFor(FsOp::kWrite)) {
      errno = EIO;
      return err;
    }
    // Like a real full disk, a write may land in part. With a limit of 100, a first write of 60
    // succeeds, and a second one puts 40 bytes into the file and returns kFsDiskFull.
    size_t allowed = m_pFs->TakeWriteAllowance(n);
    if (allowed > 0) {
      // The allowance taken is not given back when the base fails.
      if (int err = m_pBase->Write(buf, allowed)) return err;
    }
    if (allowed == n) return kFsSuccess;
    errno = ENOSPC;
    return kFsDiskFull;
  }

  int Seek(uint64_t offset) override { return m_pBase->Seek(offset); }
  int Truncate(uint64_t size) override {
    // Shares the write fault, but uses up none of the write limit.
    if (int err = m_pFs->ErrorFor(FsOp::kWrite)) return err;
    return m_pBase->Truncate(size);
  }
  int Size(uint64_t* size) override { return m_pBase->Size(size); }
  // No descriptor: the callers' zero-copy paths would go around the
  // injected faults, so they take their copying paths instead.
  int NativeHandle() const override { return -1; }

 private:
  std::unique_ptr<File> m_pBase;
  FaultInjectionFileSystem* m_pFs;
};

}  // namespace

FaultInjectionFileSystem::FaultInjectionFileSystem(std::unique_ptr<FileSystem> base)
    : m_pBase(std::move(base)) {
  for (auto& e : m_errors) e.store(0);
}

// The error stays in force for every later call of that kind until it is set to 0.
void FaultInjectionFileSystem::SetError(FsOp op, int error) {
  m_errors[static_cast<int>(op)].store(error);
}

// One allowance shared by all files opened through this wrapper; a negative value means no limit.
void FaultInjectionFileSystem::SetWriteLimit(int64_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nWriteLimit = bytes;
}

int FaultInjectionFileSystem::ErrorFor(FsOp op) const {
  return m_errors[static_cast<int>(op)].load();
}

size_t FaultInjectionFileSystem::TakeWriteAllowance(size_t n) {
  // Check and subtraction are one step under the lock, otherwise two writers could both take the
  // last bytes.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_nWriteLimit < 0) return n;
  size_t allowed = std::min<size_t>(n, static_cast<size_t>(m_nWriteLimit));
  // allowed is at most the limit, so this stops at 0 and never slips into the negative range that
  // means unlimited.
  m_nWriteLimit -= static_cast<int64_t>(allowed);
  return allowed;
}

const std::string& FaultInjectionFileSystem::Root() const { return m_pBase->Root(); }

// The directory comes straight from the base, without a wrapper like the one OpenFile puts around
// files.
std::unique_ptr<Directory> FaultInjectionFileSystem::OpenRoot() { return m_pBase->OpenRoot(); }

int FaultInjectionFileSystem::GetEntry(const std::string& path, FileEntry* out) {
  return m_pBase->GetEntry(path, out);
}

int FaultInjectionFileSystem::ListDirectory(const std::string& path,
                                            std::vector<FileEntry>* out) {
  if (int err = ErrorFor(FsOp::kListDirectory)) return err;
  return m_pBase->ListDirectory(path, out);
}

int FaultInjectionFileSystem::OpenFile(const std::string& path, OpenMode mode,
                                       std::unique_ptr<File>* out) {
  // Cleared first, so a failed open never leaves the caller with an earlier file.
  out->reset();
  if (int err = ErrorFor(FsOp::kOpenFile)) return err;
  std::unique_ptr<File> file;
  int err = m_pBase->OpenFile(path, mode, &file);
  if (err != kFsSuccess) return err;
  *out = std::make_unique<FaultInjectionFile>(std::move(file), this);
  return kFsSuccess;
}

int FaultInjectionFileSystem::OpenLockFile(const std::string& path, std::unique_ptr<LockFile>* out) {
  out->reset();
  if (int err = ErrorFor(FsOp::kOpenLockFile)) return err;
  // The lock file is the base's own: only opening it can be made to fail.
  return m_pBase->OpenLockFile(path, out);
}

int FaultInjectionFileSystem::CreateDirectory(const std::string& path) {
  if (int err = ErrorFor(FsOp::kCreateDirectory)) return err;
  return m_pBase->CreateDirectory(path);
}

int FaultInjectionFileSystem::RemoveDirectory(const std::string& path) {
  if (int err = ErrorFor(FsOp::kRemoveDirectory)) return err;
  return m_pBase->RemoveDirectory(path);
}

int FaultInjectionFileSystem::DeleteFile(const std::string& path) {
  if (int err = ErrorFor(FsOp::kDeleteFile)) return err;
  return m_pBase->DeleteFile(path);
}

int FaultInjectionFileSystem::Rename(const std::string& from, const std::string& to) {
  if (int err = ErrorFor(FsOp::kRename)) return err;
  return m_pBase->Rename(from, to);
}

int FaultInjectionFileSystem::CheckReplaceable(const std::string& path) {
  // No injected error here, so a replacement can pass this check and still fail in ReplaceFile.
  return m_pBase->CheckReplaceable(path);
}

int FaultInjectionFileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  // Uses the same fault as Rename; setting kRename makes both fail.
  if (int err = ErrorFor(FsOp::kRename)) return err;
  return m_pBase->ReplaceFile(from, to);
}

int FaultInjectionFileSystem::GetDiskSpace(uint64_t* free_bytes, uint64_t* total_bytes) {
  // An injected error leaves both outputs untouched.
  if (int err = ErrorFor(FsOp::kGetDiskSpace)) return err;
  return m_pBase->GetDiskSpace(free_bytes, total_bytes);
}

}  // namespace strova
