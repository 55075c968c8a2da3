// The POSIX file system: every path is walked from the root one name at a
// time with openat and O_NOFOLLOW, so neither a link nor ".." can lead outside
// the root, whatever the path holds and whatever changes on disk meanwhile.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/directory_name_cache.h"
#include "platform/file_system.h"
#include "platform/parallel_slices.h"
#include "platform/scoped_fd.h"

namespace strova {
namespace {

// Serves the FileSystem interface through system calls relative to open directory descriptors.
// Path operations go through Resolve, which walks down with FindIn and hands back the open parent
// directory, the last name as on disk and its type; the operation checks that type and then acts
// on the name below that descriptor. FindIn tries the exact name, then a list of folded names from
// a process-wide cache, filled only when the directory looked the same before and after it was
// read. Resolve succeeds even when the last name is missing, so its callers must check the type.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A large folder's names are stat()ed by up to this many threads, each
// taking at least this many names.
constexpr size_t kMaxStatThreads = 8;
// With this minimum a folder needs 2048 names before a second thread is worth using, and 8192
// before all eight are.
constexpr size_t kNamesPerStatThread = 1024;

// Expects the result of a stat that did not follow links; a link then counts as missing, which is
// how links stay invisible to lookups and listings. Sockets, pipes and devices become kOther.
EntryType TypeOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryType::kFile;
  if (S_ISDIR(st.st_mode)) return EntryType::kDirectory;
  if (S_ISLNK(st.st_mode)) return EntryType::kMissing;
  return EntryType::kOther;
}

// A name that can be looked up in one directory as it is.
bool IsPlainName(const std::string& name) {
  // A slash would make openat or fstatat walk several names at once, and a NUL byte would cut the
  // name short at c_str(), so another entry than the one asked for would be looked up.
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Every failure of fstatat counts as missing, a refused permission too, and so does a link. After
// kMissing, *st must not be relied on.
EntryType StatEntry(int dirfd, const std::string& name, struct stat* st) {
  if (fstatat(dirfd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::kMissing;
  return TypeOf(*st);
}

// Device and inode tell that it is the same directory; the change and write times, compared to the
// nanosecond, tell whether entries were added, removed or renamed between the two stats.
bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Reads every name of the directory except links, by folded name.
std::shared_ptr<const FoldedNames> ReadNames(int dirfd) {
  // Opening "." gives a descriptor with a read position of its own, so the listing starts at the
  // first entry and the caller's dirfd is neither moved nor closed.
  int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return nullptr;
  }
  auto names = std::make_shared<FoldedNames>();
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_LNK) continue;
    // Some file systems do not report the type in the directory entry; a stat is then needed to
    // leave links out.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (StatEntry(dirfd, name, &st) == EntryType::kMissing) continue;
    }
    // Names that differ only in case share one key, and the smallest in byte order is kept
    // whatever order readdir gives. With "ReadMe" and "README" on disk, the key "readme" ends up
    // with "README", because 'E' sorts before 'e'.
    auto [it, inserted] = names->emplace(FoldCase(name), name);
    if (!inserted && name < it->second) it->second = name;
  }
  // Closes fd as well, which fdopendir took over.
  closedir(dir);
  return names;
}

// The lookup of Directory::Find on a descriptor.
EntryType FindIn(int dirfd, const std::string& name, std::string* on_disk) {
  if (!IsPlainName(name)) return EntryType::kMissing;
  struct stat st;
  EntryType type = StatEntry(dirfd, name, &st);
  // An exact hit needs neither folding nor the cache, and it wins over another entry that differs
  // only in case.
  if (type != EntryType::kMissing) {
    *on_disk = name;
    return type;
  }

  std::string folded = FoldCase(name);
  struct timespec read_at;
  // Taken before the directory's state is read, so the time passed to the cache along with the
  // names is not later than the moment their reading began.
  clock_gettime(CLOCK_REALTIME, &read_at);
  struct stat before;
  if (fstat(dirfd, &before) != 0) return EntryType::kMissing;
  bool found = false;
  std::string candidate;
  DirectoryNameCache& cache = DirectoryNameCache::Global();
  if (!cache.Lookup(before, folded, &found, &candidate)) {
    std::shared_ptr<const FoldedNames> names = ReadNames(dirfd);
    if (names == nullptr) return EntryType::kMissing;
    struct stat after;
    // A directory that changed while it was read may have given a mixed list, so that list is not
    // stored under the earlier state. It still answers this one lookup, since the candidate is
    // checked on disk below.
    if (fstat(dirfd, &after) == 0 && SameState(before, after)) cache.Store(before, read_at, names);
    auto it = names->find(folded);
    found = it != names->end();
    if (found) candidate = it->second;
  }
  if (!found) return EntryType::kMissing;
  // The name may come from the cache or have vanished since the list was read; this stat gives its
  // present type, and *on_disk is set only when the entry is still there.
  type = StatEntry(dirfd, candidate, &st);
  if (type != EntryType::kMissing) *on_disk = candidate;
  return type;
}

class PosixDirectory : public Directory {
 public:
  explicit PosixDirectory(ScopedFd fd) : m_fd(std::move(fd)) {}

  EntryType Find(const std::string& name, std::string* on_disk) override {
    return FindIn(m_fd.get(), name, on_disk);
  }

  std::unique_ptr<Directory> OpenSubdirectory(const std::string& on_disk) override {
    if (!IsPlainName(on_disk)) return nullptr;
    // The name is used exactly as given, without case folding, so callers pass what Find put in
    // *on_disk. O_NOFOLLOW and O_DIRECTORY in kDirFlags refuse an entry swapped for a link or a
    // file after Find.
    ScopedFd fd(openat(m_fd.get(), on_disk.c_str(), kDirFlags));
    if (!fd.valid()) return nullptr;
    return std::make_unique<PosixDirectory>(std::move(fd));
  }

 private:
  ScopedFd m_fd;
};

class PosixFile : public File {
 public:
  explicit PosixFile(ScopedFd fd) : m_fd(std::move(fd)) {}

  int Read(void* buf, size_t n, size_t* got) override {
    *got = 0;
    // A read interrupted by a signal before it got any data is started again. A short read is
    // returned as it is; only a count of 0 means the end.
    for (;;) {
      ssize_t r = read(m_fd.get(), buf, n);
      if (r >= 0) {
        *got = static_cast<size_t>(r);
        return kFsSuccess;
      }
      if (errno != EINTR) return FsErrorFromErrno(errno);
    }
  }

  int Write(const void* buf, size_t n) override {
    const char* p = static_cast<const char*>(buf);
    // write may take only part of the bytes, as when the disk fills up, so the loop goes on with
    // the rest. For 100 bytes of which 60 are taken, it writes 40 more from p + 60; if that fails,
    // the first 60 stay in the file and the position has moved past them.
    while (n > 0) {
      ssize_t w = write(m_fd.get(), p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return FsErrorFromErrno(errno);
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return kFsSuccess;
  }

  int Seek(uint64_t offset) override {
    // An offset above INT64_MAX turns negative in the cast; lseek refuses it with EINVAL, which
    // becomes kFsGenericFailure.
    if (lseek(m_fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return FsErrorFromErrno(errno);
    return kFsSuccess;
  }

  int Truncate(uint64_t size) override {
    for (;;) {
      if (ftruncate(m_fd.get(), static_cast<off_t>(size)) == 0) return kFsSuccess;
      if (errno != EINTR) return FsErrorFromErrno(errno);
    }
  }

  int Size(uint64_t* size) override {
    struct stat st;
    if (fstat(m_fd.get(), &st) != 0) return FsErrorFromErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return kFsSuccess;
  }

  // The descriptor stays owned by this object: callers must not close it or use it after the file
  // is gone.
  int NativeHandle() const override { return m_fd.get(); }

 private:
  ScopedFd m_fd;
};

// A lock file: the descriptor of its opening.
class PosixLockFile : public LockFile {
 public:
  explicit PosixLockFile(ScopedFd fd) : m_fd(std::move(fd)) {}

  int SetLock(uint64_t offset, Kind kind) override {
    // l_start is signed, so a larger offset would turn negative and name another place or none.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return kFsGenericFailure;
    // Clearing the whole struct also sets l_pid to 0, which F_OFD_SETLK requires.
    struct flock lock = {};
    lock.l_type = kind == Kind::kExclusive ? F_WRLCK : kind == Kind::kShared ? F_RDLCK : F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = 1;
    while (fcntl(m_fd.get(), F_OFD_SETLK, &lock) != 0) {
      if (errno == EINTR) continue;
      // POSIX lets a conflicting lock be reported as either value. EACCES has to be caught here
      // because FsErrorFromErrno would turn it into kFsAccessDenied.
      return errno == EAGAIN || errno == EACCES ? kFsLockViolation : FsErrorFromErrno(errno);
    }
    return kFsSuccess;
  }

 private:
  ScopedFd m_fd;  // closing it lets the locks go
};

// Holds nothing but the constant root text: each operation opens the root anew and works on
// descriptors of its own, so calls from several threads share no state of this object.
class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(std::string root) : m_strRoot(std::move(root)) {}

  const std::string& Root() const override { return m_strRoot; }

  std::unique_ptr<Directory> OpenRoot() override {
    ScopedFd fd = OpenRootFd();
    if (!fd.valid()) return nullptr;
    return std::make_unique<PosixDirectory>(std::move(fd));
  }

  int GetEntry(const std::string& path, FileEntry* out) override {
    Resolved r;
    int err = Resolve(path, &r);
    if (err != kFsSuccess) return err;
    struct stat st;
    // The root has no name to look up in a parent, so its own descriptor is queried, and FillEntry
    // gets an empty name.
    if (r.is_root) {
      if (fstat(r.parent.get(), &st) != 0) return FsErrorFromErrno(errno);
    } else if (r.type == EntryType::kMissing) {
      return kFsFileNotFound;
    } else if (StatEntry(r.parent.get(), r.name, &st) == EntryType::kMissing) {
      return kFsFileNotFound;
    }
    FillEntry(r.is_root ? std::string() : r.name, st, out);
    return kFsSuccess;
  }

  int ListDirectory(const std::string& path, std::vector<FileEntry>* out) override {
    out->clear();
    ScopedFd dirfd;
    int err = OpenDirectoryAt(path, &dirfd);
    if (err != kFsSuccess) return err;
    // closedir will close this second descriptor, while dirfd must stay open for the stats that
    // follow.
    int fd = openat(dirfd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FsErrorFromErrno(errno);
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      close(fd);
      return FsErrorFromErrno(e);
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(dir);

    std::vector<FileEntry> entries(names.size());
    // One char per name and not vector<bool>, whose packed bits would make threads working on
    // neighbouring names write to the same byte.
    std::vector<char> present(names.size(), 0);
    auto stat_range = [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        struct stat st;
        // Drops links, and names deleted since readdir; their slot stays 0 in present and is
        // skipped below.
        if (StatEntry(dirfd.get(), names[i], &st) == EntryType::kMissing) continue;
        FillEntry(names[i], st, &entries[i]);
        present[i] = 1;
      }
    };
    // A stat costs several times what reading its name does, and the kernel
    // walks the names of one directory in parallel.
    RunInSlices(names.size(), kNamesPerStatThread, kMaxStatThreads, stat_range);
    out->reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      if (present[i]) out->push_back(std::move(entries[i]));
    }
    return kFsSuccess;
  }

  int OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override {
    out->reset();
    Resolved r;
    int err = Resolve(path, &r);
    if (err != kFsSuccess) return err;
    if (r.is_root) return kFsAccessDenied;
    // The entry may be replaced between Resolve and openat. O_NOFOLLOW refuses a link put there,
    // and O_NONBLOCK keeps the open from hanging on a pipe that nobody has open at the other end.
    int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (mode == OpenMode::kReadExisting) {
      if (r.type == EntryType::kMissing) return kFsFileNotFound;
      flags |= O_RDONLY;
    } else {
      // Only a new name is checked: an existing entry may be opened even when Windows could not
      // hold its name.
      if (r.type == EntryType::kMissing && !IsValidEntryName(r.name)) return kFsInvalidName;
      flags |= O_WRONLY | O_CREAT;
      // kWriteAppend adds no O_APPEND: the position starts at 0, and a caller that wants to add at
      // the end must Seek there first.
      if (mode == OpenMode::kWriteTruncate) flags |= O_TRUNC;
    }
    if (r.type != EntryType::kMissing && r.type != EntryType::kFile) return kFsAccessDenied;
    ScopedFd fd(openat(r.parent.get(), r.name.c_str(), flags, 0666));
    if (!fd.valid()) return FsErrorFromErrno(errno);
    // Judges the file actually opened, as the type from Resolve may be out of date by now.
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return FsErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return kFsAccessDenied;
    int fl = fcntl(fd.get(), F_GETFL);
    // The flag was needed only for the open; clearing it gives the File ordinary blocking reads
    // and writes.
    if (fl >= 0) fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    *out = std::make_unique<PosixFile>(std::move(fd));
    return kFsSuccess;
  }

  int OpenLockFile(const std::string& path, std::unique_ptr<LockFile>* out) override {
    out->reset();
    Resolved r;
    int err = Resolve(path, &r);
    if (err != kFsSuccess) return err;
    if (r.is_root) return kFsAccessDenied;
    if (r.type == EntryType::kMissing && !IsValidEntryName(r.name)) return kFsInvalidName;
    if (r.type != EntryType::kMissing && r.type != EntryType::kFile) return kFsAccessDenied;
    // Opened for reading and writing because a shared lock needs a readable descriptor and an
    // exclusive one a writable descriptor.
    ScopedFd fd(openat(r.parent.get(), r.name.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) return FsErrorFromErrno(errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return FsErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return kFsAccessDenied;
    *out = std::make_unique<PosixLockFile>(std::move(fd));
    return kFsSuccess;
  }

  int CreateDirectory(const std::string& path) override {
    Resolved r;
    int err = Resolve(path, &r);
    if (err != kFsSuccess) return err;
    if (r.is_root || r.type != EntryType::kMissing) return kFsAlreadyExists;
    if (!IsValidEntryName(r.name)) return kFsInvalidName;
    // A link at this name, or an entry created since the lookup, makes mkdirat fail with EEXIST,
    // which becomes kFsAlreadyExists. The process's umask is taken off the mode 0777.
    if (mkdirat(r.parent.get(), r.name.c_str(), 0777) != 0) return FsErrorFromErrno(errno);
    return kFsSuccess;
  }

  int RemoveDirectory(const std::string& path) override {
    Resolved r;
    int err = Resolve(path, &r);
    if (err != kFsSuccess) return err;
    if (r.is_root) return kFsAccessDenied;
    if (r.type != EntryType::kDirectory) return kFsFileNotFound;
    if (unlinkat(r.parent.get(), r.name.c_str(), AT_REMOVEDIR) != 0) {
      // POSIX allows EEXIST as well as ENOTEMPTY for a directory that still has entries; the
      // general mapping would report it as kFsAlreadyExists.
      return errno == EEXIST ? kFsDirNotEmpty : FsErrorFromErrno(errno);
    }
    return kFsSuccess;
  }

  int DeleteFile(const std::string& path) override {
    Resolved r;
    int err = Resolve(path, &r);
    if (err != kFsSuccess) return err;
    if (r.is_root || r.type == EntryType::kDirectory) return kFsAccessDenied;
    if (r.type == EntryType::kMissing) return kFsFileNotFound;
    // Without AT_REMOVEDIR, unlinkat refuses a directory that took the file's place after the
    // check.
    if (unlinkat(r.parent.get(), r.name.c_str(), 0) != 0) return FsErrorFromErrno(errno);
    return kFsSuccess;
  }

  int Rename(const std::string& from, const std::string& to) override {
    Resolved src;
    int err = Resolve(from, &src);
    if (err != kFsSuccess) return err;
    if (src.is_root) return kFsAccessDenied;
    if (src.type == EntryType::kMissing) return kFsFileNotFound;
    Resolved dst;
    err = Resolve(to, &dst);
    if (err != kFsSuccess) return err;
    if (dst.is_root) return kFsAlreadyExists;
    std::string target = dst.name;
    if (dst.type != EntryType::kMissing) {
      // Only the source itself may match: a change of case.
      if (!SameDirectory(src.parent.get(), dst.parent.get()) || dst.name != src.name) {
        return kFsAlreadyExists;
      }
      // Renaming "Report.txt" to "REPORT.TXT" resolves the target by folding to "Report.txt", the
      // source itself. The new spelling is therefore taken from given, not from name; when both
      // are spelled alike there is nothing to do.
      target = dst.given;
      if (target == src.name) return kFsSuccess;
    }
    if (!IsValidEntryName(target)) return kFsInvalidName;
    // The kernel checks and renames in one step, so a target that appeared after Resolve, or a
    // link that Resolve reported as missing, gives EEXIST instead of being overwritten.
    if (renameat2(src.parent.get(), src.name.c_str(), dst.parent.get(), target.c_str(),
                  RENAME_NOREPLACE) == 0) {
      return kFsSuccess;
    }
    // EINVAL also comes from moving a directory into its own subtree; the plain rename below then
    // fails with it again, and that error is returned.
    if (errno != EINVAL && errno != ENOSYS) return FsErrorFromErrno(errno);
    // A file system without RENAME_NOREPLACE: the target was seen missing above.
    if (renameat(src.parent.get(), src.name.c_str(), dst.parent.get(), target.c_str()) != 0) {
      return FsErrorFromErrno(errno);
    }
    return kFsSuccess;
  }

  int CheckReplaceable(const std::string& path) override {
    Resolved r;
    return ResolveReplaceable(path, &r);
  }

  int ReplaceFile(const std::string& from, const std::string& to) override {
    Resolved src;
    int err = Resolve(from, &src);
    if (err != kFsSuccess) return err;
    if (src.is_root || src.type == EntryType::kDirectory) return kFsAccessDenied;
    if (src.type == EntryType::kMissing) return kFsFileNotFound;
    Resolved dst;
    err = ResolveReplaceable(to, &dst);
    if (err != kFsSuccess) return err;
    // Uses the name as on disk: replacing "b.TXT" through the path "B.txt" leaves the file called
    // "b.TXT". Both paths must lie on one file system, since rename does not copy; otherwise EXDEV
    // comes back as kFsGenericFailure.
    if (renameat(src.parent.get(), src.name.c_str(), dst.parent.get(), dst.name.c_str()) != 0) {
      return FsErrorFromErrno(errno);
    }
    return kFsSuccess;
  }

  int GetDiskSpace(uint64_t* free_bytes, uint64_t* total_bytes) override {
    struct statvfs vfs;
    // Blocks are counted in units of f_frsize: 1000 available blocks of 4096 bytes give 4096000
    // free bytes. f_bavail leaves out the blocks reserved for privileged users, and widening to 64
    // bits before multiplying avoids overflow.
    if (statvfs(m_strRoot.c_str(), &vfs) != 0) return FsErrorFromErrno(errno);
    *free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    *total_bytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    return kFsSuccess;
  }

 private:
  // A path walked down to the directory that holds its last name.
  struct Resolved {
    ScopedFd parent;   // the holding directory (the root itself for the root)
    bool is_root = false;
    std::string given;  // the last name as in the path
    std::string name;   // the last name as on disk, or as given when missing
    EntryType type = EntryType::kMissing;
  };

  ScopedFd OpenRootFd() const {
    // Has no O_NOFOLLOW, unlike kDirFlags, because the root itself may be reached through a link.
    return ScopedFd(open(m_strRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  // Splits the part of `path` after the root into names. False when the path
  // is not below the root or names "." or "..".
  bool SplitBelowRoot(const std::string& path, std::vector<std::string>* names) const {
    if (path.compare(0, m_strRoot.size(), m_strRoot) != 0) return false;
    std::string_view rest(path);
    rest.remove_prefix(m_strRoot.size());
    // Keeps a sibling with a longer name out: for the root "/srv/share", the path "/srv/shared/a"
    // leaves "d/a", which does not start with '/'. A root that ends in '/' has already matched the
    // separator.
    if (!rest.empty() && rest.front() != '/' && !m_strRoot.empty() && m_strRoot.back() != '/') {
      return false;
    }
    size_t pos = 0;
    while (pos <= rest.size()) {
      size_t end = rest.find('/', pos);
      if (end == std::string_view::npos) end = rest.size();
      std::string_view name = rest.substr(pos, end - pos);
      if (name == "." || name == "..") return false;
      // Empty names from doubled, leading or trailing slashes are dropped, so "/a//b/" gives "a"
      // and "b".
      if (!name.empty()) names->emplace_back(name);
      pos = end + 1;
    }
    return true;
  }

  int Resolve(const std::string& path, Resolved* r) const {
    std::vector<std::string> names;
    if (!SplitBelowRoot(path, &names)) return kFsPathNotFound;
    ScopedFd dir = OpenRootFd();
    if (!dir.valid()) return kFsPathNotFound;
    if (names.empty()) {
      r->parent = std::move(dir);
      r->is_root = true;
      r->type = EntryType::kDirectory;
      return kFsSuccess;
    }
    // Walks all names but the last; each must be a directory. A missing folder and a file in its
    // place both give kFsPathNotFound, so kFsFileNotFound remains for the last name.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
      std::string on_disk;
      if (FindIn(dir.get(), names[i], &on_disk) != EntryType::kDirectory) return kFsPathNotFound;
      ScopedFd next(openat(dir.get(), on_disk.c_str(), kDirFlags));
      if (!next.valid()) {
        int err = FsErrorFromErrno(errno);
        // The folder may vanish or become a link between FindIn and openat, and that still counts
        // as a missing folder. Other errors, such as a refused permission, keep their own code.
        return IsFsNotFound(err) ? kFsPathNotFound : err;
      }
      dir = std::move(next);
    }
    r->given = names.back();
    r->type = FindIn(dir.get(), r->given, &r->name);
    // Creating operations use name for the new entry, so it must hold the given spelling when
    // nothing matched.
    if (r->type == EntryType::kMissing) r->name = r->given;
    r->parent = std::move(dir);
    return kFsSuccess;
  }

  // Resolves a path a file may be moved over: its last name missing (and
  // valid) or a regular file; a link there is refused, not replaced.
  int ResolveReplaceable(const std::string& path, Resolved* r) const {
    int err = Resolve(path, r);
    if (err != kFsSuccess) return err;
    if (r->is_root) return kFsAccessDenied;
    if (r->type == EntryType::kMissing) {
      struct stat st;
      // FindIn reports a link as missing, so the raw entry is looked at once more. Without this,
      // renameat would replace the link.
      if (fstatat(r->parent.get(), r->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return kFsAccessDenied;  // a link
      }
      return IsValidEntryName(r->name) ? kFsSuccess : kFsInvalidName;
    }
    return r->type == EntryType::kFile ? kFsSuccess : kFsAccessDenied;
  }

  int OpenDirectoryAt(const std::string& path, ScopedFd* out) const {
    Resolved r;
    int err = Resolve(path, &r);
    if (err != kFsSuccess) return err;
    if (r.is_root) {
      *out = std::move(r.parent);
      return kFsSuccess;
    }
    // A missing entry and one that is not a directory get the same code.
    if (r.type != EntryType::kDirectory) return kFsFileNotFound;
    ScopedFd fd(openat(r.parent.get(), r.name.c_str(), kDirFlags));
    if (!fd.valid()) return FsErrorFromErrno(errno);
    *out = std::move(fd);
    return kFsSuccess;
  }

  static bool SameDirectory(int a, int b) {
    struct stat sa, sb;
    // The two descriptors come from separate walks, so device and inode decide, not the numbers. A
    // failed fstat counts as different, which makes Rename refuse the target.
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  }

  static void FillEntry(const std::string& name, const struct stat& st, FileEntry* out) {
    out->name = name;
    out->type = TypeOf(st);
    out->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    out->mtime = st.st_mtim.tv_sec;
    out->hidden = !name.empty() && name[0] == '.';
    out->system = out->type == EntryType::kOther;
  }

  const std::string m_strRoot;
};

}  // namespace

std::unique_ptr<FileSystem> NewPosixFileSystem(const std::string& root) {
  return std::make_unique<PosixFileSystem>(root);
}

}  // namespace strova
