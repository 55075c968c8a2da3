// CClientConnection: the command engine's part of a client slot's record (the
// command server's CLIENT_DATA derives from it): the connection state, the
// socket, the two I/O buffers and the sender with its queue. Created once per slot and
// reused by every connection that takes the slot.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "net/client_sender.h"
#include "net/command_strand.h"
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

  // Gives the slot its socket (once, when the slot table is made), which
  // belongs to the engine's loop number loop_index.
  void BindSocket(std::unique_ptr<StreamSocket> socket, int32_t loop_index);
  // The engine's loop that the slot's socket belongs to, for every connection.
  int32_t loop_index() const { return m_nLoopIndex; }

  // The user id (argument of the last USER), for log lines. Copies under a lock
  // because log lines are written from other threads.
  std::string UserId() const;
  // The same, cut for a log line (LogText).
  std::string LogUserId() const;
  void SetUserId(const std::string& user_id);
  // Logs the connection `connection` (a socket generation) in as member_key.
  // False, changing nothing, when that connection has closed or another one
  // has taken the slot meanwhile: a slow login check must never log in the
  // slot's next client.
  bool LogIn(uint64_t connection, int32_t member_key);
  // The connection now holding the slot (its socket's generation).
  uint64_t connection() const;
  // The peer's address and when its connection was accepted, copied under
  // the lock the engine sets them under, for views from other threads.
  void PeerOf(std::string* address, std::chrono::steady_clock::time_point* accepted);
  // The peer's address alone: the member's, named by a trusted proxy's
  // header, or the socket's own peer. Any thread, under no other lock of the
  // slot.
  std::string PeerAddress() const;

  // Bytes this slot holds in memory for its peer: messages waiting for the
  // worker and replies waiting to be sent. The engine stops reading from the
  // peer while it is above its bound.
  int64_t Backlog() const {
    return m_nInboundBytes.load() + static_cast<int64_t>(m_Sender.queued_bytes());
  }
  // True once the connection is to end after its queued replies.
  bool closing_after_send() const { return m_Sender.closing_after_send(); }

  // The owning engine while a connection holds the slot, else nullptr.
  std::atomic<CSlimIOCommandSocket*> m_pOwner{nullptr};
  // Slot index, -1 while free.
  std::atomic<int32_t> m_nIndex{-1};
  // K_MEMBERID of the logged-in member; 0 when none.
  std::atomic<int32_t> m_nMemberKey{0};
  // kClientClosed, kClientConnected or kClientLoggedIn.
  std::atomic<int32_t> m_nState{kClientClosed};
  // Connection (socket generation) whose command or start the slot's strand
  // runs now; written on the strand only. Replies of the worker's handlers
  // go to this connection and are dropped once it has gone.
  std::atomic<uint64_t> m_nCommandConnection{0};
  // The connection's socket; created with the slot table.
  std::unique_ptr<StreamSocket> m_pSocket;

 private:
  // The engine alone moves the connection's bytes, under the rules below.
  friend class CSlimIOCommandSocket;

  // Held while a completion of this slot is processed and while a new
  // connection takes the slot, so that a late completion of the previous
  // connection never meets the new one half set up. Taken before the
  // sender's lock, never after it.
  std::mutex m_csCompletion;
  // What this slot's messages on its strand cost (PacketCost). Not reset
  // with a new connection: the previous one's messages still occupy memory
  // until a worker has dropped them.
  std::atomic<int64_t> m_nInboundBytes{0};
  // Set while the engine holds back the next receive (see Backlog).
  std::atomic<bool> m_bRecvPaused{false};
  // The data areas of both buffers (send first), resident only once used.
  IoArea m_IoArea{2 * static_cast<size_t>(kIoBufferSize)};
  IoBuffer m_SendBuffer{kIoBufferSend, m_IoArea.data()};
  IoBuffer m_RecvBuffer{kIoBufferRecv, m_IoArea.data() + kIoBufferSize};
  ClientSender m_Sender{&m_SendBuffer};

  // When the connection was accepted, and its peer's address; whether it
  // still counts against that address as not logged in.
  std::chrono::steady_clock::time_point m_tAccepted;
  std::string m_strPeerAddress;
  // Held alone, around every write of m_strPeerAddress and PeerAddress.
  mutable std::mutex m_csPeerAddress;
  std::atomic<bool> m_bCountedBeforeLogin{false};

  // The slot's work, run by the command workers one item at a time.
  CommandStrand m_Strand;
  // Set, on the strand, with the message being run when it is to run again
  // after the hold it asked for.
  bool m_bRunAgain = false;
  // Set by the loop, under m_csCompletion, when the message just received
  // made the strand due and runs on the loop once that lock is released.
  bool m_bRunOnLoop = false;

  mutable std::mutex m_csUserId;
  std::string m_strUserID;
  int32_t m_nLoopIndex = 0;
};

}  // namespace strova
