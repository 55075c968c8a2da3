// What a case-insensitive lookup learned of a directory's names, kept while
// the directory is unchanged so that a name in another case does not cost a
// scan of the whole directory on every command. The directory itself decides
// whether a snapshot is still good: its device, inode, change time and
// modification time must be those seen when the names were read, so changes by
// another process (or another server sharing the tree) are seen at once.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace strova {

// The names of one directory, by folded name. Where several names fold alike
// the smallest in byte order is kept, so lookups resolve the same way every time.
using FoldedNames = std::unordered_map<std::string, std::string>;

class DirectoryNameCache {
 public:
  // Keeps snapshots of at most max_names names in all.
  explicit DirectoryNameCache(size_t max_names);

  // The on-disk name for `folded` in the directory described by `st`. True
  // when a snapshot taken of exactly this state of the directory is held; then
  // *found says whether the name is in it and *on_disk is set when it is.
  bool Lookup(const struct stat& st, const std::string& folded, bool* found,
              std::string* on_disk);

  // Stores the names read, starting at `read_at` (CLOCK_REALTIME), while the
  // directory was in state `st`. Refused (nothing stored) when the directory
  // had changed too recently to tell a later change by its time stamps: they
  // are coarse, so a snapshot counts only when read well after the last change.
  void Store(const struct stat& st, const struct timespec& read_at,
             std::shared_ptr<const FoldedNames> names);

  // The process-wide cache used by the POSIX file system.
  static DirectoryNameCache& Global();

 private:
  struct Key {
    dev_t dev;
    ino_t ino;
    bool operator<(const Key& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
  };
  struct Snapshot {
    struct timespec ctime;
    struct timespec mtime;
    std::shared_ptr<const FoldedNames> names;
    std::list<Key>::iterator lru;
  };

  static bool SameState(const Snapshot& s, const struct stat& st);
  void EraseLocked(std::map<Key, Snapshot>::iterator it);

  const size_t m_nMaxNames;
  std::mutex m_mutex;
  size_t m_nNames = 0;
  std::map<Key, Snapshot> m_snapshots;
  std::list<Key> m_lru;  // most recently used first
};

}  // namespace strova
