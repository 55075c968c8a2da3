// The registry file: HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT kept in one text
// file in the registry editor's export format (platform/registry_format.h), so
// that an export of a Windows deployment can be copied over as it is.
//
// Reads see the file as it is now. The parsed copy is kept with the file's
// status (device, inode, size, change and modification times): while a stat
// shows the same status the copy is used, so a read of an unchanged file costs
// one stat, no open and no parse. Every rewrite replaces the file by rename,
// which changes the inode; an edit in place changes the times. Changes are made under an advisory lock shared by
// every process that writes the file: the file is read afresh under the lock,
// changed, and rewritten whole and atomically in the encoding it was read in,
// so that a concurrent writer's value is never lost.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/atomic_file.h"
#include "platform/registry_format.h"

namespace strova {

// Windows system result codes, as the registry reports them.
constexpr int32_t kRegistrySuccess = 0;
constexpr int32_t kRegistryFileNotFound = 2;  // missing key or value
constexpr int32_t kRegistryAccessDenied = 5;
constexpr int32_t kRegistryInvalidHandle = 6;  // no key open
constexpr int32_t kRegistryDiskFull = 112;
constexpr int32_t kRegistryMoreData = 234;     // value larger than the caller's room
constexpr int32_t kRegistryBadFile = 1009;     // the file cannot be parsed
constexpr int32_t kRegistryIoFailed = 1016;
constexpr int32_t kRegistryKeyDeleted = 1018;  // an open key was deleted

// Maps an errno value of a file operation to the result code above.
int32_t RegistryCodeFromErrno(int error);

class RegistryFile {
 public:
  // File times come from a coarse clock (the kernel's tick, whole seconds on
  // some file systems, two on FAT), so an edit in place that keeps the size
  // soon after a read may leave the status as the read saw it. A file changed
  // less than this before a read is therefore read again, and its bytes
  // compared, by the next read; only an older change lets the status decide.
  static constexpr std::chrono::seconds kDefaultSettleTime{3};

  // `ops` (not owned, must outlive this object) performs the file steps;
  // tests pass a wrapper that injects faults, and may shorten `settle_time`
  // (see kDefaultSettleTime) when they make every change themselves.
  explicit RegistryFile(std::string path, FileReplaceOps* ops = FileReplaceOps::Default(),
                        std::chrono::nanoseconds settle_time = kDefaultSettleTime);

  const std::string& path() const { return path_; }

  // The content as it is in the file now. A missing file is an empty registry.
  // Returns kRegistrySuccess, or a failure code with *out untouched and, when
  // `error` is given, a message (kRegistryBadFile names the line). Thread-safe.
  int32_t Read(std::shared_ptr<const RegistryData>* out, std::string* error = nullptr);

  // Takes the lock, reads the file afresh, lets `change` edit the content, and
  // when `change` returns kRegistrySuccess and changed something, rewrites the
  // file (a new file is UTF-8 without byte-order mark, mode 0600). Any other result of `change` is
  // returned and nothing is written. A file that cannot be parsed is never
  // rewritten. On a failed rewrite the file is unchanged. Thread-safe.
  int32_t Update(const std::function<int32_t(RegistryData*)>& change, std::string* error = nullptr);

  // True when the file exists and users other than its owner may read it (group
  // or other read permission).
  bool OthersMayRead() const;

  // True when this process may rewrite the file: the file (if it exists) and
  // its directory are writable. When not and `error` is given, it names the
  // file or directory and the reason.
  bool Writable(std::string* error = nullptr) const;

 private:
  // What a stat tells of the file; default-made for a missing file.
  struct Status {
    Status() = default;
    explicit Status(const struct stat& st);
    bool operator==(const Status& other) const;

    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};   // st_ctim
    timespec modified{};  // st_mtim
  };

  // Reads the file and parses it, reusing cached_ while the bytes are the same
  // (when `reuse`). Caller holds mu_.
  int32_t Load(bool reuse, std::shared_ptr<const RegistryData>* out, std::string* error);

  const std::string path_;
  FileReplaceOps* const ops_;
  const std::chrono::nanoseconds settle_time_;
  std::mutex mu_;  // guards the cache
  std::shared_ptr<const RegistryData> cached_;
  std::string cached_bytes_;  // the file's bytes that cached_ was parsed from
  // The status of the file cached_ was read from, when an unchanged status
  // proves the file unchanged; empty when the next read must read the file.
  std::optional<Status> cached_status_;
};

// Chooses the process's registry file: `option` (from --registry) when not
// empty, else STROVA2D_REGISTRY, else registry.reg in the instance directory.
// Program mains call it once after InitInstanceDirectory, before other threads
// start. Without the call the environment and the instance directory decide.
void InitRegistryFile(const std::string& option);

// The process's registry file, created on first use (after InitRegistryFile).
RegistryFile& ProcessRegistryFile();

}  // namespace strova
