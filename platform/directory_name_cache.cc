/*
 * Keeps directory listings in a map keyed by device and inode, with a recency list beside it and a
 * running count of names that bounds the total. A lookup compares the directory's current time
 * stamps with the stored ones, and on a difference drops the snapshot and reports a miss. One
 * mutex guards the map, list and count, which change together.
 */
#include "platform/directory_name_cache.h"

#include <time.h>

#include <algorithm>

namespace strova {
namespace {

// How long after its last change a directory must stay unchanged before a
// snapshot of it counts. Covers file systems that keep times in whole seconds
// and the coarse clock the kernel stamps them with.
constexpr int64_t kSettleNanos = 2'000'000'000;

int64_t Nanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

DirectoryNameCache::DirectoryNameCache(size_t max_names) : m_nMaxNames(max_names) {}

DirectoryNameCache& DirectoryNameCache::Global() {
  static DirectoryNameCache* cache = new DirectoryNameCache(2'000'000);
  return *cache;
}

bool DirectoryNameCache::SameState(const Snapshot& s, const struct stat& st) {
  return SameTime(s.ctime, st.st_ctim) && SameTime(s.mtime, st.st_mtim);
}

bool DirectoryNameCache::Lookup(const struct stat& st, const std::string& folded,
                                bool* found, std::string* on_disk) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_snapshots.find(Key{st.st_dev, st.st_ino});
  if (it == m_snapshots.end()) return false;
  if (!SameState(it->second, st)) {
    EraseLocked(it);
    return false;
  }
  // splice moves the list node without invalidating the iterator held in the snapshot.
  m_lru.splice(m_lru.begin(), m_lru, it->second.lru);
  auto name = it->second.names->find(folded);
  *found = name != it->second.names->end();
  if (*found) *on_disk = name->second;
  return true;
}

void DirectoryNameCache::Store(const struct stat& st, const struct timespec& read_at,
                               std::shared_ptr<const FoldedNames> names) {
  int64_t last_change = std::max(Nanos(st.st_ctim), Nanos(st.st_mtim));
  // With a last change at 10.0 s, a read begun at 11.5 s is refused and one begun at 12.0 s
  // passes.
  if (Nanos(read_at) - last_change < kSettleNanos) return;
  if (names->size() > m_nMaxNames) return;

  std::lock_guard<std::mutex> lock(m_mutex);
  Key key{st.st_dev, st.st_ino};
  auto old = m_snapshots.find(key);
  if (old != m_snapshots.end()) EraseLocked(old);
  // Evicts from the least recently used end until the new names fit; the size check above
  // guarantees that an empty cache has room.
  while (m_nNames + names->size() > m_nMaxNames && !m_lru.empty()) {
    EraseLocked(m_snapshots.find(m_lru.back()));
  }
  m_lru.push_front(key);
  m_nNames += names->size();
  m_snapshots.emplace(key, Snapshot{st.st_ctim, st.st_mtim, std::move(names), m_lru.begin()});
}

void DirectoryNameCache::EraseLocked(std::map<Key, Snapshot>::iterator it) {
  // The count and list updates both read the snapshot through the iterator, so the map entry has
  // to go last.
  m_nNames -= it->second.names->size();
  m_lru.erase(it->second.lru);
  m_snapshots.erase(it);
}

}  // namespace strova
