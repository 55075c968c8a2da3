// The limit on the connections one member holds logged in: a member who logs
// in again and again keeps only so many, and the oldest idle one makes room.
#include <chrono>
#include <mutex>

#include "ftp/client_data.h"
#include "ftp/command_server.h"
#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {

CCommandServer::MemberLogin CCommandServer::LogInMember(CLIENT_DATA* client, uint64_t connection,
                                                        int32_t member_key) {
  std::lock_guard<std::mutex> lock(m_csMemberLogins);
  const int32_t index = client->m_nIndex.load();
  // Counted before the login, so that a close right after it finds the
  // count to take off.
  const bool below_limit = CountedLogins(member_key) < m_Options.per_member;
  if (below_limit) {
    CountLogin(index, connection, member_key);
    if (client->LogIn(connection, member_key)) {
      client->m_tLoggedIn = std::chrono::steady_clock::now();
      return MemberLogin::kLoggedIn;
    }
    UncountLogin(index, connection);
    return MemberLogin::kGone;
  }
  int32_t held = 0;
  CLIENT_DATA* oldest_idle = nullptr;
  const int32_t slots = client_index_q()->capacity();
  for (int32_t i = 0; i < slots; ++i) {
    CLIENT_DATA* other = FindClient(i);
    // Connections that are ending already do not count.
    if (other == nullptr || other == client || other->m_nState.load() != kClientLoggedIn ||
        other->m_nMemberKey.load() != member_key || other->closing_after_send()) {
      continue;
    }
    ++held;
    // A data path whose transfer has been handed over is a transfer running.
    bool transferring = other->HasDataChannel() && !other->HasIdleDataChannel();
    if (!transferring && (oldest_idle == nullptr || other->m_tLoggedIn < oldest_idle->m_tLoggedIn)) {
      oldest_idle = other;
    }
  }
  if (held >= m_Options.per_member) {
    if (oldest_idle == nullptr) return MemberLogin::kRefused;
    WriteServiceLog(kLogClosedForNewerLogin, "CCommandServer::MakeRoomForLogin",
                    oldest_idle->LogUserId().c_str(), oldest_idle->m_nIndex.load());
    CloseConnection(oldest_idle, oldest_idle->connection());
  }
  CountLogin(index, connection, member_key);
  if (!client->LogIn(connection, member_key)) {
    UncountLogin(index, connection);
    return MemberLogin::kGone;
  }
  client->m_tLoggedIn = std::chrono::steady_clock::now();
  return MemberLogin::kLoggedIn;
}

void CCommandServer::CountLogin(int32_t index, uint64_t connection, int32_t member_key) {
  MutexLock lock(&m_csLoginCounts);
  // The same connection logging in again, or a slot whose earlier
  // connection was counted after its close.
  UncountLoginLocked(index, 0);
  m_CountedLogins[index] = CountedLogin{connection, member_key};
  ++m_LoginsPerMember[member_key];
}

void CCommandServer::UncountLogin(int32_t index, uint64_t connection) {
  MutexLock lock(&m_csLoginCounts);
  UncountLoginLocked(index, connection);
}

void CCommandServer::UncountLoginLocked(int32_t index, uint64_t connection) {
  auto it = m_CountedLogins.find(index);
  if (it == m_CountedLogins.end() || (connection != 0 && it->second.connection != connection)) return;
  auto member = m_LoginsPerMember.find(it->second.member_key);
  if (member != m_LoginsPerMember.end() && --member->second <= 0) m_LoginsPerMember.erase(member);
  m_CountedLogins.erase(it);
}

int32_t CCommandServer::CountedLogins(int32_t member_key) {
  MutexLock lock(&m_csLoginCounts);
  auto it = m_LoginsPerMember.find(member_key);
  return it == m_LoginsPerMember.end() ? 0 : it->second;
}

}  // namespace strova
