// The file system the shared tree is served from, as Windows serves it: names
// compare without regard to case and keep their case, nothing resolves outside
// the root directory, and symbolic links are never followed (they are neither
// found nor listed). One interface, a POSIX implementation and a wrapper that
// injects faults for tests.
//
// Paths: every operation that takes a path takes a physical path, the root text
// followed by names separated by '/' (runs of '/' count as one, as Windows
// treats a doubled backslash). Each name is looked up exactly first and then by
// simple Unicode case folding among the directory's entries. A path that does
// not begin with the root text, or that contains "." or ".." as a name, is not
// found.
//
// Results are the Windows error codes the design reports (0 is success).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace strova {

constexpr int kFsSuccess = 0;
constexpr int kFsFileNotFound = 2;     // the last name is missing
constexpr int kFsPathNotFound = 3;     // a folder on the way is missing
constexpr int kFsAccessDenied = 5;     // not permitted, or not the kind of entry asked for
constexpr int kFsGenericFailure = 31;  // anything else
constexpr int kFsDiskFull = 112;
constexpr int kFsInvalidName = 123;    // a name Windows cannot hold
constexpr int kFsDirNotEmpty = 145;
constexpr int kFsAlreadyExists = 183;
constexpr int kFsLockViolation = 33;   // another holder's lock stands in the way

// Maps an errno value to the codes above: ENOENT, ENOTDIR and ELOOP are "not
// found", ENOTEMPTY is 145, the rest as listed in the implementation.
int FsErrorFromErrno(int err);

// True for the two not-found codes.
inline bool IsFsNotFound(int code) {
  return code == kFsFileNotFound || code == kFsPathNotFound;
}

// The simple Unicode case folding of a UTF-8 name, character by character.
// Text that is not valid UTF-8 is returned unchanged (it then matches only
// itself).
std::string FoldCase(std::string_view name);

// The simple lower-case mapping of a UTF-8 text, character by character;
// invalid UTF-8 is returned unchanged.
std::string LowerCase(std::string_view text);

// False for a name Windows cannot hold: empty, containing < > : " | ? * / \ or
// a control character, or ending with a dot or a blank. DEL counts as a
// control character: Windows would hold it, but no listing shows such a name.
bool IsValidEntryName(std::string_view name);

// What a name is, judged without following links. Links are reported as
// kMissing: they are never resolved.
enum class EntryType { kMissing, kFile, kDirectory, kOther };

// One entry as a listing or an attribute query sees it.
struct FileEntry {
  std::string name;  // as on disk
  EntryType type = EntryType::kMissing;
  uint64_t size = 0;    // bytes, for files
  int64_t mtime = 0;    // last write, seconds since the epoch
  bool hidden = false;  // the name begins with "."
  bool system = false;  // neither a regular file nor a directory
};

// An open file of a transfer. Not safe for concurrent use; the owner
// serialises access.
class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at the current position; *got is 0 at the end.
  virtual int Read(void* buf, size_t n, size_t* got) = 0;
  // Writes all n bytes at the current position, or fails (kFsDiskFull when
  // the disk or quota is full) with errno telling the system's reason, for
  // log lines.
  virtual int Write(const void* buf, size_t n) = 0;
  virtual int Seek(uint64_t offset) = 0;
  // Cuts or extends the file to size bytes; the position is unchanged.
  virtual int Truncate(uint64_t size) = 0;
  virtual int Size(uint64_t* size) = 0;
  // The descriptor, for sendfile; -1 when there is none.
  virtual int NativeHandle() const = 0;
};

// A regular file opened by FileSystem::OpenLockFile for byte locks of its one
// open file description (F_OFD_SETLK): it holds at most one lock on a byte,
// and its locks conflict with those of every other opening of the file:
// other processes, other machines where the file system carries such locks
// (NFSv4), and other openings in this process alike. Closing it lets all its
// locks go. Nothing is written to the file.
class LockFile {
 public:
  enum class Kind { kNone, kShared, kExclusive };
  virtual ~LockFile() = default;
  // Sets, without waiting, this opening's lock on the one byte at offset to
  // `kind` (kNone lets it go; another kind replaces the one held).
  // kFsLockViolation, the lock as it was, when another opening's lock is in
  // the way; the file system's error when the byte cannot be locked.
  virtual int SetLock(uint64_t offset, Kind kind) = 0;
};

// One directory below the root, open for looking names up. Used to walk a path
// one name at a time. Not safe for concurrent use.
class Directory {
 public:
  virtual ~Directory() = default;
  // Finds the entry called `name`: the exact name first, then the entry whose
  // name equals it by case folding (the smallest such name in byte order when
  // there are several, so the choice is the same every time). Sets *on_disk to
  // the name as on disk when found. Links are never found.
  virtual EntryType Find(const std::string& name, std::string* on_disk) = 0;
  // Opens the subdirectory with exactly this on-disk name; nullptr when it is
  // missing, not a directory or a link.
  virtual std::unique_ptr<Directory> OpenSubdirectory(const std::string& on_disk) = 0;
};

// The tree below one root directory. Thread-safe: any thread may call any
// operation at any time.
class FileSystem {
 public:
  enum class OpenMode {
    kReadExisting,   // read; the file must exist
    kWriteTruncate,  // write; created, or truncated when it exists
    kWriteAppend,    // write; opened when it exists, created otherwise
  };

  virtual ~FileSystem() = default;

  // The root text as given at construction.
  virtual const std::string& Root() const = 0;

  // Opens the root directory; nullptr when it does not exist.
  virtual std::unique_ptr<Directory> OpenRoot() = 0;

  // Attributes of the entry at path (the root itself included).
  virtual int GetEntry(const std::string& path, FileEntry* out) = 0;

  // The entries of the directory at path, links left out, hidden and system
  // entries marked; in no particular order.
  virtual int ListDirectory(const std::string& path, std::vector<FileEntry>* out) = 0;

  // Opens a regular file. A creating mode uses the existing entry whose name
  // differs only in case when there is one, and otherwise refuses a name
  // Windows cannot hold (kFsInvalidName). Anything but a regular file is
  // refused (kFsAccessDenied) without being opened.
  virtual int OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) = 0;

  // Creates one directory; kFsAlreadyExists when an entry of that name exists
  // in any case, kFsInvalidName for a name Windows cannot hold.
  virtual int CreateDirectory(const std::string& path) = 0;

  // Removes an empty directory (kFsDirNotEmpty otherwise).
  virtual int RemoveDirectory(const std::string& path) = 0;

  // Removes a file; a directory is refused (kFsAccessDenied).
  virtual int DeleteFile(const std::string& path) = 0;

  // Moves a file or directory. The target must not exist in any case, except
  // that renaming an entry to its own name in another case changes its case.
  // A target name Windows cannot hold is refused (kFsInvalidName).
  virtual int Rename(const std::string& from, const std::string& to) = 0;

  // Whether a file could be put at path by ReplaceFile: kFsSuccess when its
  // last name is missing (and one Windows can hold) or names a regular file;
  // kFsAccessDenied for a directory, a link or anything else there.
  virtual int CheckReplaceable(const std::string& path) = 0;

  // Moves the file `from` over `to` in one step: `to` is missing or a
  // regular file (which it replaces, keeping its name as on disk), as
  // CheckReplaceable tells. Readers see the old file or the new one, never
  // a part of either.
  virtual int ReplaceFile(const std::string& from, const std::string& to) = 0;

  // Opens the regular file at `path` (created empty, mode 0600, when
  // missing) for byte locks of an opening of its own.
  virtual int OpenLockFile(const std::string& path, std::unique_ptr<LockFile>* out) = 0;

  // Bytes available to this process and total bytes of the root's file system.
  virtual int GetDiskSpace(uint64_t* free_bytes, uint64_t* total_bytes) = 0;
};

// The POSIX file system below `root` (used exactly as given; a trailing '/' is
// allowed). The root itself may be reached through links; nothing below it is.
std::unique_ptr<FileSystem> NewPosixFileSystem(const std::string& root);

}  // namespace strova
