// DataSession: one connection to a data server, from its accept until it is
// freed. It first names a client's session id, then carries one listing,
// download or upload for that client. Every operation on a session runs on
// the thread of its event loop, so its fields need no lock of their own; the
// state is atomic because the data server's wake-ups read it from elsewhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "net/io_buffer.h"
#include "net/loop_timer.h"
#include "net/splice_pipe.h"
#include "net/stream_socket.h"
#include "platform/file_system.h"
#include "platform/mutex.h"

namespace strova {

struct DataSession;

// DataSessionHold: what links a session id given out above to the data
// session that claimed it. Shared by the id's entry above and the session.
// It holds the claiming session from its claim until the session is freed,
// so that a wake-up or an end for the id reaches that session without a
// look-up by id; and whether the id has ended since, the cancel flag the
// side above sets (under its own lock) when the id leaves its index. The
// side above derives from it what the session works from.
class DataSessionHold {
 public:
  DataSessionHold() = default;
  virtual ~DataSessionHold() = default;
  DataSessionHold(const DataSessionHold&) = delete;
  DataSessionHold& operator=(const DataSessionHold&) = delete;

  bool ended() const { return m_bEnded.load(); }
  void End() { m_bEnded = true; }

 private:
  friend class CSlimIODataSocket;
  // Set and cleared by the claiming session's server under its session
  // lock, then this one.
  Mutex m_csSession;
  DataSession* m_pSession GUARDED_BY(m_csSession) = nullptr;
  std::atomic<bool> m_bEnded{false};
};

// Session states.
constexpr int32_t kSessionWaitingId = 0;   // connected, session id not yet received
constexpr int32_t kSessionAccepted = 1;    // id accepted; "SUCCESS" is staged
constexpr int32_t kSessionRejected = 2;    // id rejected; "FAIL" is staged
constexpr int32_t kSessionTransfer = 3;    // the client's transfer is driven by the send step
constexpr int32_t kSessionFinished = 4;    // transfer finished; ends once its bytes are out
constexpr int32_t kSessionClosed = 5;      // closed or closing; ignored by everyone

struct DataSession {
  DataSession(EventLoop* loop, CompletionSink* sink)
      : m_pArea(std::make_unique_for_overwrite<char[]>(3 * kIoBufferSize)),
        m_RecvBuffer(kIoBufferRecv, m_pArea.get()),
        m_SendBuffer(kIoBufferSend, m_pArea.get() + kIoBufferSize),
        m_pStaging(m_pArea.get() + 2 * kIoBufferSize),
        m_Socket(loop, sink, this),
        m_Deadline(loop),
        m_IdleTimer(loop) {}
  DataSession(const DataSession&) = delete;
  DataSession& operator=(const DataSession&) = delete;

  EventLoop* loop() const { return m_Socket.loop(); }

  std::atomic<int32_t> m_nState{kSessionWaitingId};
  // The peer's dotted address and port, read at accept.
  std::string m_strPeerAddress;
  uint16_t m_nPeerPort = 0;
  // The client's session id once accepted; empty before and after a
  // rejected id.
  std::string m_strSessionId;
  // Set with the id.
  std::shared_ptr<DataSessionHold> m_pHold;

  // Both I/O buffers and the staging area, one allocation.
  std::unique_ptr<char[]> m_pArea;
  IoBuffer m_RecvBuffer;
  IoBuffer m_SendBuffer;
  // The pipe of receives straight into a file, made when one starts; the
  // receive in flight is one of those.
  SplicePipe m_Pipe;
  bool m_bRecvToFile = false;
  // The transfer file, shared with the command side when its bytes first
  // move without a copy: the file an operation in flight reads or writes
  // stays open even if the command side closes the transfer meanwhile (its
  // descriptor's number could be taken again).
  std::shared_ptr<File> m_pTransferFile;
  // A larger receive buffer for the bulk of an upload, made when one starts.
  std::unique_ptr<char[]> m_pBulkArea;
  std::unique_ptr<IoBuffer> m_pBulkBuffer;
  // One outbound message waiting to be framed and sent.
  char* const m_pStaging;
  int32_t m_nStagingLength = 0;

  StreamSocket m_Socket;
  // Ends a session that does not name its id in time, or whose peer does not
  // close after a graceful end.
  LoopTimer m_Deadline;
  // Ends a session that moves no byte for the idle time.
  LoopTimer m_IdleTimer;
  // When a receive or send last moved bytes (or the session began).
  std::chrono::steady_clock::time_point m_tLastMoved;
  // The session counts among its address's connections without an id.
  bool m_bCountedWithoutId = false;
  // The receive buffer holds bytes that came before the client's transfer
  // was prepared (an upload's start, perhaps), and a receive for more of
  // them may be in flight.
  bool m_bEarlyBytes = false;
  // The peer has closed after sending such bytes, a whole upload: the
  // session waits a moment for the upload to be prepared.
  bool m_bPeerClosed = false;
  // False once the socket is closed (the design's -1).
  bool m_bOpen = false;
  // No send is in flight.
  bool m_bSendIdle = true;
  // The send in flight goes straight from a file (PostSendFileSchedule);
  // once it is done, the bytes it sent.
  bool m_bSendingFile = false;
  size_t m_nFileBytesSent = 0;
  // A receive is in flight.
  bool m_bRecvPosted = false;
  // Operations posted for this session (receives, sends, wake-ups, the
  // deadline) whose completion has not run yet. The session is freed only at
  // 0. Raised from other threads only under the server's session lock.
  std::atomic<int32_t> m_nOutstanding{0};
  // The derived server's result for the client once the send in flight,
  // the last of its transfer, is done (-1: none).
  int32_t m_nResultWhenSent = -1;
  // The session is ending gracefully: sending is shut down and it closes
  // once the peer has closed or its time is up.
  bool m_bDraining = false;
};

}  // namespace strova
