#include "net/client_connection.h"

#include "net/stream_socket.h"

namespace strova {

CClientConnection::CClientConnection() = default;

CClientConnection::~CClientConnection() = default;

std::string CClientConnection::UserId() const {
  std::lock_guard<std::mutex> lock(m_csUserId);
  return m_strUserID;
}

void CClientConnection::SetUserId(const std::string& user_id) {
  std::lock_guard<std::mutex> lock(m_csUserId);
  m_strUserID = user_id;
}

}  // namespace strova
