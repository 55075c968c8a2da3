#include "net/address_counter.h"

#include <iterator>

namespace strova {
namespace {

constexpr auto kRefusalLineInterval = std::chrono::seconds(1);
// Past this many entries, those of addresses that hold nothing are swept
// out, so that refusals of ever new addresses do not grow the table.
constexpr size_t kSweepSize = 4096;

}  // namespace

bool AddressCounter::TryAdd(const std::string& address, int32_t limit) {
  std::lock_guard<std::mutex> lock(m_csLock);
  Entry& entry = m_Entries[address];
  if (limit > 0 && entry.count >= limit) return false;
  ++entry.count;
  ++m_nTotal;
  return true;
}

void AddressCounter::Remove(const std::string& address) {
  std::lock_guard<std::mutex> lock(m_csLock);
  auto it = m_Entries.find(address);
  if (it == m_Entries.end()) return;
  if (it->second.count > 0) {
    --it->second.count;
    --m_nTotal;
  }
  DropIfIdle(it, std::chrono::steady_clock::now());
}

int32_t AddressCounter::Count(const std::string& address) {
  std::lock_guard<std::mutex> lock(m_csLock);
  auto it = m_Entries.find(address);
  return it == m_Entries.end() ? 0 : it->second.count;
}

int32_t AddressCounter::Total() {
  std::lock_guard<std::mutex> lock(m_csLock);
  return m_nTotal;
}

int32_t AddressCounter::Busiest(std::string* address) {
  std::lock_guard<std::mutex> lock(m_csLock);
  int32_t most = 0;
  for (const auto& [other, entry] : m_Entries) {
    if (entry.count > most) {
      most = entry.count;
      *address = other;
    }
  }
  return most;
}

bool AddressCounter::RefusalDue(const std::string& address, int32_t* refused) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(m_csLock);
  if (m_Entries.size() >= kSweepSize) {
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
      auto next = std::next(it);
      if (it->first != address) DropIfIdle(it, now);
      it = next;
    }
  }
  Entry& entry = m_Entries[address];
  ++entry.refused;
  if (entry.logged && now - entry.last_line < kRefusalLineInterval) return false;
  *refused = entry.refused;
  entry.refused = 0;
  entry.last_line = now;
  entry.logged = true;
  return true;
}

void AddressCounter::DropIfIdle(std::unordered_map<std::string, Entry>::iterator it,
                                std::chrono::steady_clock::time_point now) {
  const Entry& entry = it->second;
  // An entry whose last line is recent keeps the once-a-second rule; the
  // refusals since it are forgotten with it.
  bool line_recent = entry.logged && now - entry.last_line < kRefusalLineInterval;
  if (entry.count == 0 && !line_recent) m_Entries.erase(it);
}

}  // namespace strova
