#include "ftp/login_guard.h"

#include <algorithm>

#include "platform/file_system.h"

namespace strova {
namespace {

using std::chrono::milliseconds;

// An entry is forgotten this long after its last refusal or delay.
constexpr auto kMemory = std::chrono::minutes(1);
// Member ids are client text of any length; longer ones share an entry.
constexpr size_t kMaxKeyBytes = 256;

std::string MemberKey(const std::string& member_id) {
  std::string key = FoldCase(member_id);
  if (key.size() > kMaxKeyBytes) key.resize(kMaxKeyBytes);
  return key;
}

CLoginGuard::Clock::time_point EndOf(const CLoginGuard::Clock::time_point& last,
                                     const CLoginGuard::Clock::time_point& next_check) {
  return std::max(last, next_check) + kMemory;
}

}  // namespace

CLoginGuard& GetLoginGuard() {
  static CLoginGuard guard;
  return guard;
}

milliseconds CLoginGuard::Remaining(const Table& table, const std::string& key,
                                    Clock::time_point now) {
  auto it = table.find(key);
  if (it == table.end() || it->second.next_check <= now) return milliseconds(0);
  return std::chrono::ceil<milliseconds>(it->second.next_check - now);
}

milliseconds CLoginGuard::WaitBeforeCheck(const std::string& member_id, const std::string& address,
                                          Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_cs);
  return std::max(Remaining(m_Members, MemberKey(member_id), now),
                  Remaining(m_Addresses, address, now));
}

void CLoginGuard::MakeRoom(Table* table, Clock::time_point now) {
  if (table->size() < kMaxEntries) return;
  std::erase_if(*table, [now](const auto& item) {
    return EndOf(item.second.last, item.second.next_check) <= now;
  });
  if (table->size() < kMaxEntries) return;
  auto soonest = std::min_element(table->begin(), table->end(), [](const auto& a, const auto& b) {
    return EndOf(a.second.last, a.second.next_check) < EndOf(b.second.last, b.second.next_check);
  });
  table->erase(soonest);
}

CLoginGuard::Entry& CLoginGuard::Count(Table* table, const std::string& key, int32_t free,
                                       Clock::time_point now) {
  auto it = table->find(key);
  if (it == table->end()) {
    MakeRoom(table, now);
    it = table->emplace(key, Entry{}).first;
  } else if (EndOf(it->second.last, it->second.next_check) <= now) {
    it->second = Entry{};
  }
  Entry& entry = it->second;
  ++entry.refused;
  entry.last = now;
  if (entry.refused > free) {
    // 2 s for the first refusal over the free ones, doubling up to a minute.
    const int32_t over = std::min(entry.refused - free, 6);
    entry.next_check = now + std::min(milliseconds(1000 << over), kLongestDelay);
  }
  return entry;
}

milliseconds CLoginGuard::OnRefused(const std::string& member_id, const std::string& address,
                                    Clock::time_point now, int32_t* refused) {
  std::lock_guard<std::mutex> lock(m_cs);
  const Entry& member = Count(&m_Members, MemberKey(member_id), kFreePerMember, now);
  const Entry& from = Count(&m_Addresses, address, kFreePerAddress, now);
  *refused = member.refused;
  const Clock::time_point until = std::max({now + kRefusalDelay, member.next_check, from.next_check});
  return std::chrono::ceil<milliseconds>(until - now);
}

void CLoginGuard::OnLoggedIn(const std::string& member_id) {
  std::lock_guard<std::mutex> lock(m_cs);
  m_Members.erase(MemberKey(member_id));
}

bool CLoginGuard::ShouldLog(Clock::time_point now, int32_t* unlogged) {
  std::lock_guard<std::mutex> lock(m_cs);
  if (m_bLogged && now - m_tLastLog < std::chrono::seconds(1)) {
    ++m_nUnlogged;
    return false;
  }
  *unlogged = m_nUnlogged;
  m_nUnlogged = 0;
  m_tLastLog = now;
  m_bLogged = true;
  return true;
}

size_t CLoginGuard::member_entries() {
  std::lock_guard<std::mutex> lock(m_cs);
  return m_Members.size();
}

size_t CLoginGuard::address_entries() {
  std::lock_guard<std::mutex> lock(m_cs);
  return m_Addresses.size();
}

}  // namespace strova
