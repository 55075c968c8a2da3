#include "store/transfer_files.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/file_system.h"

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

}  // namespace

TransferFileHold::TransferFileHold(TransferFileHold&& other) noexcept
    : m_strKey(std::move(other.m_strKey)), m_bExclusive(other.m_bExclusive) {
  other.m_strKey.clear();
}

TransferFileHold& TransferFileHold::operator=(TransferFileHold&& other) noexcept {
  if (this != &other) {
    Release();
    m_strKey = std::move(other.m_strKey);
    m_bExclusive = other.m_bExclusive;
    other.m_strKey.clear();
  }
  return *this;
}

bool TransferFileHold::Take(const std::string& physical, bool exclusive) {
  Release();
  std::string key = KeyOf(physical);
  if (key.empty()) return false;
  HeldFiles& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  auto it = table.files.find(key);
  if (it != table.files.end() && (exclusive || it->second.writer)) return false;
  HoldCount& count = it != table.files.end() ? it->second : table.files[key];
  if (exclusive) {
    count.writer = true;
  } else {
    ++count.readers;
  }
  m_strKey = std::move(key);
  m_bExclusive = exclusive;
  return true;
}

void TransferFileHold::Release() {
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
