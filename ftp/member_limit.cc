// The limit on the connections one member holds logged in: a member who logs
// in again and again keeps only so many, and the oldest idle one makes room.
#include <chrono>
#include <mutex>

#include "ftp/client_data.h"
#include "ftp/command_server.h"
#include "log/service_log.h"

namespace strova {

CCommandServer::MemberLogin CCommandServer::LogInMember(CLIENT_DATA* client, uint64_t connection,
                                                        int32_t member_key) {
  std::lock_guard<std::mutex> lock(m_csMemberLogins);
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
  if (held >= m_nPerMemberLimit.load()) {
    if (oldest_idle == nullptr) return MemberLogin::kRefused;
    WriteServiceLog("[INFO] (%s) ClientID = %s, index = %d: closed for a newer login of the member",
                    "CCommandServer::MakeRoomForLogin", oldest_idle->LogUserId().c_str(),
                    oldest_idle->m_nIndex.load());
    CloseConnection(oldest_idle, oldest_idle->connection());
  }
  if (!client->LogIn(connection, member_key)) return MemberLogin::kGone;
  client->m_tLoggedIn = std::chrono::steady_clock::now();
  return MemberLogin::kLoggedIn;
}

}  // namespace strova
