/*
 * Ties the slot's socket, connection state and sender together for the engine. BindSocket comes
 * first: the record owns the socket and the sender gets a plain pointer to it. LogIn then checks
 * the caller's socket generation under m_csCompletion before it moves the state on, while the user
 * id has a lock of its own.
 */
#include "net/client_connection.h"

#include "log/log_text.h"
#include "net/command_socket.h"
#include "net/stream_socket.h"

namespace strova {

CClientConnection::CClientConnection() = default;

CClientConnection::~CClientConnection() = default;

void CClientConnection::BindSocket(std::unique_ptr<StreamSocket> socket, int32_t loop_index) {
  m_pSocket = std::move(socket);
  m_nLoopIndex = loop_index;
  m_Sender.SetSocket(m_pSocket.get());
}

uint64_t CClientConnection::connection() const { return m_pSocket ? m_pSocket->generation() : 0; }

std::string CClientConnection::UserId() const {
  std::lock_guard<std::mutex> lock(m_csUserId);
  return m_strUserID;
}

bool CClientConnection::LogIn(uint64_t connection, int32_t member_key) {
  // A new connection takes the slot only under this lock.
  std::lock_guard<std::mutex> lock(m_csCompletion);
  int32_t state = m_nState.load();
  if (state == kClientClosed || m_pSocket == nullptr || m_pSocket->generation() != connection) {
    return false;
  }
  // The key goes in before the state, so a thread that sees the login finds the key. CloseClient
  // can also run without m_csCompletion; the exchange then fails instead of reviving a closed
  // slot.
  m_nMemberKey = member_key;
  if (m_nState.compare_exchange_strong(state, kClientLoggedIn)) {
    if (CSlimIOCommandSocket* owner = m_pOwner.load()) owner->OnLoggedIn(this);
    return true;
  }
  m_nMemberKey = 0;  // closed while the key was stored
  return false;
}

std::string CClientConnection::LogUserId() const { return LogText(UserId()); }

void CClientConnection::SetUserId(const std::string& user_id) {
  std::lock_guard<std::mutex> lock(m_csUserId);
  m_strUserID = user_id;
}

void CClientConnection::PeerOf(std::string* address, std::chrono::steady_clock::time_point* accepted) {
  std::lock_guard<std::mutex> lock(m_csCompletion);
  *address = m_strPeerAddress;
  *accepted = m_tAccepted;
}

// RegisterClient writes the address under both locks, so either one is enough to read it.
std::string CClientConnection::PeerAddress() const {
  std::lock_guard<std::mutex> lock(m_csPeerAddress);
  return m_strPeerAddress;
}

}  // namespace strova
