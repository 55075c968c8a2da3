#include "platform/registry_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_lock.h"
#include "platform/instance.h"

namespace strova {
namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The registry file location chosen at start, and the file object.
struct ProcessRegistry {
  std::string option;
  std::unique_ptr<RegistryFile> file;
};

ProcessRegistry& Process() {
  static ProcessRegistry* process = new ProcessRegistry;
  return *process;
}

std::string Absolute(std::string path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

std::chrono::nanoseconds SinceEpoch(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string ChosenPath() {
  if (!Process().option.empty()) return Absolute(Process().option);
  if (const char* env = std::getenv("STROVA2D_REGISTRY"); env && *env) return Absolute(env);
  return InstancePath("registry.reg");
}

}  // namespace

int32_t RegistryCodeFromErrno(int error) {
  switch (error) {
    case 0:
      return kRegistrySuccess;
    case ENOENT:
    case ENOTDIR:
      return 3;  // ERROR_PATH_NOT_FOUND: the file's directory is missing
    case EACCES:
    case EPERM:
    case EROFS:
      return kRegistryAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return kRegistryDiskFull;
    default:
      return kRegistryIoFailed;
  }
}

RegistryFile::Status::Status(const struct stat& st)
    : exists(true),
      device(st.st_dev),
      inode(st.st_ino),
      size(st.st_size),
      changed(st.st_ctim),
      modified(st.st_mtim) {}

bool RegistryFile::Status::operator==(const Status& other) const {
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && SameTime(changed, other.changed) && SameTime(modified, other.modified);
}

RegistryFile::RegistryFile(std::string path, FileReplaceOps* ops, std::chrono::nanoseconds settle_time)
    : path_(std::move(path)), ops_(ops), settle_time_(settle_time) {}

int32_t RegistryFile::Load(bool reuse, std::shared_ptr<const RegistryData>* out, std::string* error) {
  const auto fail = [&](int32_t code, int e) {
    if (error != nullptr) *error = path_ + ": " + std::strerror(e);
    return code == kRegistrySuccess ? RegistryCodeFromErrno(e) : code;
  };
  // Set again below when this read succeeds and its status may stand for it.
  cached_status_.reset();
  timespec started{};
  clock_gettime(CLOCK_REALTIME, &started);
  std::string bytes;
  Status status;
  int fd = -1;
  int e = ops_->OpenForRead(path_, &fd);
  if (e != 0 && e != ENOENT) return fail(kRegistrySuccess, e);
  if (e == 0) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      e = errno;
      close(fd);
      return fail(kRegistrySuccess, e);
    }
    status = Status(st);
    char buf[16384];
    while (true) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        e = errno;
        close(fd);
        return fail(kRegistrySuccess, e);
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  }
  // File times lag the clock by less than settle_time_, so any change after
  // `started` gets a later change time than a file last changed more than
  // settle_time_ before it: only such a file's status may stand for its bytes.
  const bool settled =
      !status.exists || SinceEpoch(status.changed) + settle_time_ < SinceEpoch(started);
  if (reuse && cached_ && bytes == cached_bytes_) {
    *out = cached_;
    if (settled) cached_status_ = status;
    return kRegistrySuccess;
  }
  auto data = std::make_shared<RegistryData>();
  std::string message;
  if (!ParseRegistryText(bytes, data.get(), &message)) {
    if (error != nullptr) *error = path_ + ": " + message;
    return kRegistryBadFile;
  }
  cached_ = std::move(data);
  cached_bytes_ = std::move(bytes);
  if (settled) cached_status_ = status;
  *out = cached_;
  return kRegistrySuccess;
}

int32_t RegistryFile::Read(std::shared_ptr<const RegistryData>* out, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (cached_status_) {
    std::optional<Status> now;
    struct stat st;
    if (stat(path_.c_str(), &st) == 0) {
      now = Status(st);
    } else if (errno == ENOENT) {
      now = Status();
    }
    if (now == cached_status_) {
      *out = cached_;
      return kRegistrySuccess;
    }
  }
  return Load(true, out, error);
}

int32_t RegistryFile::Update(const std::function<int32_t(RegistryData*)>& change, std::string* error) {
  // A symbolic link to the file stays a link: the file it names is replaced, and
  // its lock is the one every writer through any name shares.
  std::string target = path_;
  if (char* real = realpath(path_.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  FileLock file_lock(target + ".lock");
  if (!file_lock.ok()) {
    if (error != nullptr) *error = target + ".lock: " + std::strerror(file_lock.error());
    return RegistryCodeFromErrno(file_lock.error());
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Another process may have written since our last read: start from the file.
  std::shared_ptr<const RegistryData> current;
  int32_t rc = Load(false, &current, error);
  if (rc != kRegistrySuccess) return rc;
  auto changed = std::make_shared<RegistryData>(*current);
  rc = change(changed.get());
  if (rc != kRegistrySuccess) return rc;
  if (*changed == *current) return kRegistrySuccess;  // nothing to write
  std::string bytes = FormatRegistryText(*changed);
  int e = ReplaceFileContents(target, bytes, 0600, ops_);
  if (e != 0) {
    if (error != nullptr) *error = path_ + ": " + std::strerror(e);
    return RegistryCodeFromErrno(e);
  }
  cached_ = std::move(changed);
  cached_bytes_ = std::move(bytes);
  cached_status_.reset();  // the file was just replaced: the next read reads it
  return kRegistrySuccess;
}

bool RegistryFile::OthersMayRead() const {
  struct stat st;
  return stat(path_.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool RegistryFile::Writable(std::string* error) const {
  for (const std::string& path : {path_, DirectoryOf(path_)}) {
    const int mode = path == path_ ? W_OK : W_OK | X_OK;
    if (access(path.c_str(), mode) == 0 || (path == path_ && errno == ENOENT)) continue;
    if (error != nullptr) *error = path + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

void InitRegistryFile(const std::string& option) {
  Process().option = option;
  Process().file.reset();
}

RegistryFile& ProcessRegistryFile() {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  if (!Process().file) Process().file = std::make_unique<RegistryFile>(ChosenPath());
  return *Process().file;
}

}  // namespace strova
