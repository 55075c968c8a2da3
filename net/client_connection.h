// CClientConnection: the command engine's part of a client slot's record (the
// command server's CLIENT_DATA derives from it): the connection state, the
// socket, the two I/O buffers and the send queue. Created once per slot and
// reused by every connection that takes the slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/io_area.h"
#include "net/io_buffer.h"
#include "net/packet.h"

namespace strova {

class CSlimIOCommandSocket;
class StreamSocket;

// Connection states.
constexpr int32_t kClientClosed = 0;
constexpr int32_t kClientConnected = 1;
constexpr int32_t kClientLoggedIn = 2;

class CClientConnection {
 public:
  CClientConnection();
  virtual ~CClientConnection();
  CClientConnection(const CClientConnection&) = delete;
  CClientConnection& operator=(const CClientConnection&) = delete;

  // The user id (argument of the last USER), for log lines. Copies under a lock
  // because log lines are written from other threads.
  std::string UserId() const;
  // Called when a new connection takes the slot, before its socket is set up:
  // the derived record resets what must not outlive a connection.
  virtual void OnConnectionStart() {}
  void SetUserId(const std::string& user_id);
  // Logs the connection `connection` (a socket generation) in as member_key.
  // False, changing nothing, when that connection has closed or another one
  // has taken the slot meanwhile: a slow login check must never log in the
  // slot's next client.
  bool LogIn(uint64_t connection, int32_t member_key);

  // Held by a completion thread while it decides whether to start the next
  // send, and (inside m_csCompletion) while a new connection takes the slot.
  std::mutex m_csSendTurn;
  // Held while a completion of this slot is processed and while a new
  // connection takes the slot, so that a late completion of the previous
  // connection never meets the new one half set up.
  std::mutex m_csCompletion;
  // The owning engine while a connection holds the slot, else nullptr.
  std::atomic<CSlimIOCommandSocket*> m_pOwner{nullptr};
  // Slot index, -1 while free.
  std::atomic<int32_t> m_nIndex{-1};
  // K_MEMBERID of the logged-in member; 0 when none.
  std::atomic<int32_t> m_nMemberKey{0};
  // kClientClosed, kClientConnected or kClientLoggedIn.
  std::atomic<int32_t> m_nState{kClientClosed};
  // Socket generation of the connection whose command the worker runs now.
  std::atomic<uint64_t> m_nCommandConnection{0};
  // Set when the server closes the client after its last reply: the queued
  // replies are still sent, then the connection is shut down for writing.
  std::atomic<bool> m_bCloseAfterSend{false};
  std::atomic<bool> m_bShutdownSent{false};
  // The connection's socket; created with the slot table.
  std::unique_ptr<StreamSocket> m_pSocket;
  // The data areas of both buffers (send first), resident only once used.
  IoArea m_IoArea{2 * static_cast<size_t>(kIoBufferSize)};
  IoBuffer m_SendBuffer{kIoBufferSend, m_IoArea.data()};
  IoBuffer m_RecvBuffer{kIoBufferRecv, m_IoArea.data() + kIoBufferSize};
  PacketQueue m_SendQueue;

 private:
  mutable std::mutex m_csUserId;
  std::string m_strUserID;
};

}  // namespace strova
