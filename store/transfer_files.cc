#include "store/transfer_files.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "log/log_texts.h"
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

// Held bytes of the lock file: how many downloads and uploads of this
// process stand on one (two files share a byte only when their keys'
// hashes meet).
struct ByteCount {
  int readers = 0;
  int writers = 0;
};

LockFile::Kind KindOf(const ByteCount& count) {
  if (count.writers > 0) return LockFile::Kind::kExclusive;
  return count.readers > 0 ? LockFile::Kind::kShared : LockFile::Kind::kNone;
}

// The home directory's lock file, open once in this process, and the holds
// on each of its bytes. A byte is locked shared while downloads here stand
// on it, exclusively while an upload does, and let go with the last of
// them. Like the table, it is never destroyed.
struct LockBytes {
  std::mutex mu;
  const FileSystem* fs = nullptr;  // the file system it was opened through
  std::string root;
  pid_t pid = 0;  // a forked child shares the opening, so it opens its own
  // Counts the openings, so that a hold on an earlier one leaves the
  // present one alone.
  uint64_t opening = 0;
  std::unique_ptr<LockFile> file;
  std::unordered_map<uint64_t, ByteCount> bytes;
};

LockBytes& Bytes() {
  static LockBytes* bytes = new LockBytes;
  return *bytes;
}

void ReportUnusableLockFile(int err) {
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) {
    WriteServiceLog(kLogTransferLockFileUnusable, "TransferFileHold::Take", err);
  }
}

// The lock file of the present home directory in `bytes`, opened when it is
// not open in this process yet; false (reported once) when it cannot be.
// The caller holds bytes->mu.
bool OpenLockBytes(LockBytes* bytes, FileSystem* fs) {
  const pid_t pid = getpid();
  if (bytes->file != nullptr && bytes->fs == fs && bytes->root == fs->Root() && bytes->pid == pid) return true;
  bytes->file.reset();
  bytes->bytes.clear();
  std::unique_ptr<LockFile> file;
  const int err = fs->OpenLockFile(TransferLockFilePath(fs->Root()), &file);
  if (err != kFsSuccess) {
    ReportUnusableLockFile(err);
    return false;
  }
  bytes->file = std::move(file);
  bytes->fs = fs;
  bytes->root = fs->Root();
  bytes->pid = pid;
  ++bytes->opening;
  return true;
}

// Stands one hold of `key` more on its byte of the home directory's lock
// file, locking the byte as the holds on it now need. True with *offset and
// *opening when it stands there, or with *opening 0 when the lock file cannot
// be used (then only this process's holds count); false when another
// holder's lock stands in the way. One lock call at a time: the counts of a
// byte change in the order its locks do.
bool LockAcrossProcesses(const std::string& key, bool exclusive, uint64_t* offset, uint64_t* opening) {
  *opening = 0;
  FileSystem* fs = GetHomeFileSystem();
  if (fs == nullptr) return true;
  LockBytes& bytes = Bytes();
  std::lock_guard<std::mutex> lock(bytes.mu);
  if (!OpenLockBytes(&bytes, fs)) return true;
  *offset = LockOffset(key, KeyOf(bytes.root));
  ByteCount& count = bytes.bytes[*offset];
  const LockFile::Kind before = KindOf(count);
  ++(exclusive ? count.writers : count.readers);
  const LockFile::Kind after = KindOf(count);
  const int err = after == before ? kFsSuccess : bytes.file->SetLock(*offset, after);
  if (err == kFsSuccess) {
    *opening = bytes.opening;
    return true;
  }
  --(exclusive ? count.writers : count.readers);
  if (KindOf(count) == LockFile::Kind::kNone) bytes.bytes.erase(*offset);
  if (err == kFsLockViolation) return false;
  ReportUnusableLockFile(err);
  return true;
}

// Takes the hold LockAcrossProcesses stood on the byte at offset of the
// opening `opening` off it, letting the byte go with its last hold.
void UnlockAcrossProcesses(uint64_t offset, bool exclusive, uint64_t opening) {
  if (opening == 0) return;
  LockBytes& bytes = Bytes();
  std::lock_guard<std::mutex> lock(bytes.mu);
  // An opening replaced since, or one this forked child shares with its
  // parent, is not this hold's to change.
  if (opening != bytes.opening || bytes.pid != getpid()) return;
  auto it = bytes.bytes.find(offset);
  if (it == bytes.bytes.end()) return;
  ByteCount& count = it->second;
  const LockFile::Kind before = KindOf(count);
  --(exclusive ? count.writers : count.readers);
  const LockFile::Kind after = KindOf(count);
  // Letting go, or an exclusive lock becoming shared, cannot meet another
  // holder's lock.
  if (after != before) bytes.file->SetLock(offset, after);
  if (after == LockFile::Kind::kNone) bytes.bytes.erase(it);
}

}  // namespace

std::string TransferLockFilePath(const std::string& root) {
  return root + "/" + ReservedFileName("transfer-locks");
}

TransferFileHold::TransferFileHold(TransferFileHold&& other) noexcept
    : m_strKey(std::move(other.m_strKey)),
      m_bExclusive(other.m_bExclusive),
      m_nLockOffset(other.m_nLockOffset),
      m_nLockOpening(other.m_nLockOpening) {
  other.m_strKey.clear();
  other.m_nLockOpening = 0;
}

TransferFileHold& TransferFileHold::operator=(TransferFileHold&& other) noexcept {
  if (this != &other) {
    Release();
    m_strKey = std::move(other.m_strKey);
    m_bExclusive = other.m_bExclusive;
    m_nLockOffset = other.m_nLockOffset;
    m_nLockOpening = other.m_nLockOpening;
    other.m_strKey.clear();
    other.m_nLockOpening = 0;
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
  // The lock file is locked outside the table's lock: on a network file
  // system that takes a round trip, which no look-up of the table waits for.
  if (LockAcrossProcesses(m_strKey, exclusive, &m_nLockOffset, &m_nLockOpening)) return true;
  Release();
  return false;
}

void TransferFileHold::Release() {
  if (m_strKey.empty()) return;
  UnlockAcrossProcesses(m_nLockOffset, m_bExclusive, m_nLockOpening);
  m_nLockOpening = 0;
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
