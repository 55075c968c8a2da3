#include "platform/registry_file.h"

#include <fcntl.h>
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

RegistryFile::RegistryFile(std::string path, FileReplaceOps* ops)
    : path_(std::move(path)), ops_(ops) {}

int32_t RegistryFile::Load(bool reuse, std::shared_ptr<const RegistryData>* out, std::string* error) {
  const auto fail = [&](int32_t code, int e) {
    if (error != nullptr) *error = path_ + ": " + std::strerror(e);
    return code == kRegistrySuccess ? RegistryCodeFromErrno(e) : code;
  };
  std::string bytes;
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return fail(kRegistrySuccess, errno);
  if (fd >= 0) {
    char buf[16384];
    while (true) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        close(fd);
        return fail(kRegistrySuccess, e);
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  }
  // Comparing the bytes rather than the file's times or inode is exact, and the
  // file is small: only the parse is saved.
  if (reuse && cached_ && bytes == cached_bytes_) {
    *out = cached_;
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
  *out = cached_;
  return kRegistrySuccess;
}

int32_t RegistryFile::Read(std::shared_ptr<const RegistryData>* out, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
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
  return kRegistrySuccess;
}

bool RegistryFile::OthersMayRead() const {
  struct stat st;
  return stat(path_.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool RegistryFile::Writable() const {
  if (access(path_.c_str(), W_OK) != 0 && errno != ENOENT) return false;
  return access(DirectoryOf(path_).c_str(), W_OK | X_OK) == 0;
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
