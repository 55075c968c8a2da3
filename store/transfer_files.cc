#include "store/transfer_files.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "log/service_log.h"
#include "platform/file_system.h"
#include "store/home_directory.h"
#include "store/pending_uploads.h"

namespace strova {
namespace {

// How one file is held: by downloads (their count) or by one upload.
struct HoldCount {
  int readers = 0;
  bool writer = false;
};

// The table of held files. It lives for the whole process and is never
// destroyed, so that a hold released late at exit still finds it.
struct HeldFiles {
  std::mutex mu;
  std::unordered_map<std::string, HoldCount> files;
};

HeldFiles& Table() {
  static HeldFiles* table = new HeldFiles;
  return *table;
}

// The table's key of a physical path: folded, each run of separators one
// separator, none at the end.
std::string KeyOf(const std::string& physical) {
  std::string key;
  for (char c : FoldCase(physical)) {
    if (c != '/' || key.empty() || key.back() != '/') key.push_back(c);
  }
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// The byte of the lock file that stands for the file of table key `key`:
// FNV-1a of the key below the home directory, so that every instance (of any
// build, wherever it mounts the tree) picks the same byte. 62 bits leave room
// for the one-byte range below the largest offset.
uint64_t LockOffset(const std::string& key, const std::string& root_key) {
  std::string_view below(key);
  if (below.compare(0, root_key.size(), root_key) == 0) below.remove_prefix(root_key.size());
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : below) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash & ((uint64_t{1} << 62) - 1);
}

// Locks the byte of `key` in the home directory's lock file. True when it is
// locked or cannot be (then only this process's holds count, which is
// reported once); false when another holder's lock stands in the way.
bool LockAcrossProcesses(const std::string& key, bool exclusive, std::unique_ptr<RangeLock>* out) {
  FileSystem* fs = GetHomeFileSystem();
  if (fs == nullptr) return true;
  const std::string& root = fs->Root();
  const int err = fs->LockRange(TransferLockFilePath(root), LockOffset(key, KeyOf(root)), exclusive, out);
  if (err == kFsSuccess) return true;
  if (err == kFsLockViolation) return false;
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) {
    WriteServiceLog("[WARNING] (%s) The transfer lock file cannot be used (error %d): other "
                    "servers of the tree do not see this server's transfers",
                    "TransferFileHold::Take", err);
  }
  return true;
}

}  // namespace

std::string TransferLockFilePath(const std::string& root) {
  return root + "/" + ReservedFileName("transfer-locks");
}

TransferFileHold::TransferFileHold(TransferFileHold&& other) noexcept
    : m_strKey(std::move(other.m_strKey)),
      m_bExclusive(other.m_bExclusive),
      m_pLock(std::move(other.m_pLock)) {
  other.m_strKey.clear();
}

TransferFileHold& TransferFileHold::operator=(TransferFileHold&& other) noexcept {
  if (this != &other) {
    Release();
    m_strKey = std::move(other.m_strKey);
    m_bExclusive = other.m_bExclusive;
    m_pLock = std::move(other.m_pLock);
    other.m_strKey.clear();
  }
  return *this;
}

bool TransferFileHold::Take(const std::string& physical, bool exclusive) {
  Release();
  std::string key = KeyOf(physical);
  if (key.empty()) return false;
  HeldFiles& table = Table();
  {
    std::lock_guard<std::mutex> lock(table.mu);
    auto it = table.files.find(key);
    if (it != table.files.end() && (exclusive || it->second.writer)) return false;
    HoldCount& count = it != table.files.end() ? it->second : table.files[key];
    if (exclusive) {
      count.writer = true;
    } else {
      ++count.readers;
    }
  }
  m_strKey = std::move(key);
  m_bExclusive = exclusive;
  // The lock file is opened outside the table's lock: on a network file
  // system that takes a round trip, which no other session waits for.
  if (LockAcrossProcesses(m_strKey, exclusive, &m_pLock)) return true;
  Release();
  return false;
}

void TransferFileHold::Release() {
  m_pLock.reset();
  if (m_strKey.empty()) return;
  HeldFiles& table = Table();
  {
    std::lock_guard<std::mutex> lock(table.mu);
    auto it = table.files.find(m_strKey);
    if (it != table.files.end()) {
      if (m_bExclusive) {
        it->second.writer = false;
      } else {
        --it->second.readers;
      }
      if (!it->second.writer && it->second.readers <= 0) table.files.erase(it);
    }
  }
  m_strKey.clear();
}

bool IsTransferFileBusy(const std::string& physical) {
  const std::string key = KeyOf(physical);
  if (key.empty()) return false;
  HeldFiles& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  if (table.files.count(key) != 0) return true;
  for (const auto& [held, count] : table.files) {
    if (held.size() > key.size() && held.compare(0, key.size(), key) == 0 &&
        (key.back() == '/' || held[key.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace strova
