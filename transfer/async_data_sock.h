// CAsyncDataSock: the classic data channel of one client. PASV opens it on a
// port of the passive port pool; the client connects to that port from the
// address of its command connection, and the channel carries exactly one
// transfer over the connection: the queued lines of a listing, the bytes of a
// download, or the bytes of an upload. Its end is posted to the command server
// as a local command, whose thread sends the closing reply and deletes the
// channel.
//
// A channel has no thread: it runs on one of the event loops that all
// channels share, woken by the readiness of its listener and its data
// connection, by its idle timer and by the command side. Each turn it makes
// non-blocking system calls until the socket would block or its share of the
// turn is used up. The command side touches a channel only under the
// client's lock: it queues listing lines and hands over a prepared transfer
// (StartTransfer), whose first turn runs at once on the caller's thread; the
// others follow on the loop. The loop never takes that lock.
//
// A connection from a trusted proxy names the member in a PROXY header
// first. The channel reads it in its turns as it arrives, within
// kProxyHeaderTimeout, and listens for no other connection meanwhile; a
// connection whose header is malformed or late is reset, and the channel
// listens again.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ftp/data_path.h"
#include "ftp/line_record.h"
#include "net/splice_pipe.h"
#include "platform/mutex.h"
#include "platform/scoped_fd.h"

namespace strova {

class CCommandServer;
class CLIENT_DATA;
class EventLoop;
class FdWatch;
class File;
class LoopTimer;
class Transfer;

class CAsyncDataSock : public CDataPath {
 public:
  // A channel for the connection of client that runs its command now, on
  // port (which the channel gives back to the pool when it is deleted), run
  // by loop (which outlives it). It is the client's next data path
  // (CLIENT_DATA::NextDataSerial).
  CAsyncDataSock(CCommandServer* server, CLIENT_DATA* client, int32_t port, EventLoop* loop);
  // CloseAsyncDataSock: waits for a turn of the channel on its loop to end,
  // then resets a connection whose transfer has not ended, closes the
  // listener and frees the port. Nothing of the channel runs afterwards.
  // Not on the channel's loop.
  ~CAsyncDataSock() override;

  // Binds the port on every local address and listens; false (logged) when
  // that fails.
  bool Listen();
  // Starts watching the listener on the loop; false (logged) when it cannot.
  bool Start();

  int32_t TransferMode() const override { return m_nMode.load(); }
  int32_t Port() const override { return m_nPort; }
  std::string SessionId() const override { return std::string(); }
  TransferPath Kind() const override { return TransferPath::kClassic; }
  void AddLine(const LINE_RECORD& line) override;
  bool IsLineQueueEmpty() const override;
  void StartTransfer(int32_t mode) override;
  void LogClose(const std::string& user_id) const override;

 private:
  // How far a send or receive step got.
  enum class StepResult {
    kDone,        // the transfer ended (result posted), or there was nothing to do
    kWouldBlock,  // waits for the socket
    kYield,       // the turn is used up; the next one goes on
  };

  // What the channel's callbacks on the loop share with its destructor:
  // every callback runs under the lock and does nothing once the channel is
  // gone.
  struct Guard {
    Mutex lock;
    bool closed GUARDED_BY(lock) = false;
  };
  // A callback for a wait or a post that runs handler under the guard.
  std::function<void(bool cancelled)> Guarded(void (CAsyncDataSock::*handler)(bool cancelled));

  // The channel's turns on the loop, one per event: the event, then a step.
  void OnListenReady(bool cancelled) REQUIRES(m_pGuard->lock);
  void OnReadReady(bool cancelled) REQUIRES(m_pGuard->lock);
  void OnWriteReady(bool cancelled) REQUIRES(m_pGuard->lock);
  void OnIdleTimer(bool cancelled) REQUIRES(m_pGuard->lock);
  void OnHeaderTimer(bool cancelled) REQUIRES(m_pGuard->lock);
  void OnWake(bool cancelled) REQUIRES(m_pGuard->lock);
  // Takes a transfer handed over, runs it as far as the socket takes it, and
  // waits for what the channel needs next.
  void Step() REQUIRES(m_pGuard->lock);
  void Arm() REQUIRES(m_pGuard->lock);
  // Wakes the channel on its loop. Any thread.
  void Wake();

  // Takes the transfer the command side handed over, once it is ready.
  void TakeTransfer() REQUIRES(m_pGuard->lock);
  // What the channel waits for on the data connection.
  short DataEvents() const REQUIRES(m_pGuard->lock);
  void OnAccept() REQUIRES(m_pGuard->lock);
  // Reads what has come of the PROXY header of m_hHeaderSocket; once it is
  // whole, malformed, or (timed_out) late, hands the connection on.
  void OnHeaderReadable(bool timed_out) REQUIRES(m_pGuard->lock);
  // The member's connection from address, if the peer check lets it in:
  // the data connection from now on, and the channel stops listening. False
  // when it was refused (and reset).
  bool TakeConnection(ScopedFd connection, const std::string& address) REQUIRES(m_pGuard->lock);
  // Watches an accepted connection with m_pDataWatch; false (logged, and the
  // connection reset) when it cannot.
  bool WatchConnection(ScopedFd* connection) REQUIRES(m_pGuard->lock);
  void OnDataReadable() REQUIRES(m_pGuard->lock);
  // Runs the transfer the command side handed over, as far as the socket
  // takes it.
  void RunTransfer() REQUIRES(m_pGuard->lock);
  // The data connection, no longer watched, for closing.
  ScopedFd TakeDataSocket() REQUIRES(m_pGuard->lock);

  StepResult OnSend() REQUIRES(m_pGuard->lock);
  StepResult SendLines() REQUIRES(m_pGuard->lock);
  StepResult SendFile() REQUIRES(m_pGuard->lock);
  // Sends up to n bytes of file from position: the count sent (0 when the
  // file has no more bytes there), or one of the kBlock values below with
  // *error set.
  long SendFileBlock(File* file, uint64_t position, size_t n, int* error) REQUIRES(m_pGuard->lock);
  void OnReceive() REQUIRES(m_pGuard->lock);
  // Reads and drops what the peer sends while the channel sends; false once
  // the peer has ended the connection (*error 0) or broken it (*error set).
  bool DrainPeer(int* error) REQUIRES(m_pGuard->lock);

  // The ends of a transfer, each posting its one result. Finished: the last
  // byte is with the kernel, and the connection closes gracefully.
  void FinishTransfer(int32_t result) REQUIRES(m_pGuard->lock);
  // Cut short: the connection is reset.
  void AbortTransfer(int32_t result) REQUIRES(m_pGuard->lock);
  // An upload that arrived whole: it replaces its target (result 4), or
  // when it cannot, is reported as a file that failed (result 6).
  void FinishUpload() REQUIRES(m_pGuard->lock);
  // An upload cut short: its file is closed too.
  void AbortUpload(int32_t result) REQUIRES(m_pGuard->lock);
  // After a failed send: true for would-block; otherwise the error is
  // logged (as from where) and result 2 posted.
  bool NetErrorCheck(const char* where, int error) REQUIRES(m_pGuard->lock);
  // Logs a broken data connection and posts result 2.
  void OnNetError(int error) REQUIRES(m_pGuard->lock);
  // A trusted proxy's connection without a proper header: a line at most
  // once a second, like LogRefused.
  void LogBadProxyHeader(const std::string& proxy, const char* error) REQUIRES(m_pGuard->lock);
  void LogRefused(const char* address) REQUIRES(m_pGuard->lock);
  void LogRecvError(int error) REQUIRES(m_pGuard->lock);
  // Receives up to want bytes of an upload into the transfer file: socket
  // to file inside the kernel when the file has a descriptor, else through
  // the buffer. The count written; 0 when the client has closed; -1 with
  // errno for a failed receive (would-block included), or with *file_error
  // set to the errno of the write when the file could not take the bytes.
  ssize_t ReceiveIntoFile(int fd, size_t want, Transfer* transfer, int* file_error) REQUIRES(m_pGuard->lock);
  void Post(int32_t result);
  // Bytes moved on the data connection just now.
  void NoteMoved() REQUIRES(m_pGuard->lock) { m_tLastMoved = std::chrono::steady_clock::now(); }
  // How long until the data connection's idle time is up.
  std::chrono::milliseconds IdleWait() const REQUIRES(m_pGuard->lock);
  // Closes a data connection that has moved no byte for the idle time; a
  // transfer on it is aborted.
  void CloseIfIdle() REQUIRES(m_pGuard->lock);

  CCommandServer* const m_pServer;
  CLIENT_DATA* const m_pClient;
  // The command connection the channel belongs to, and its peer's address:
  // the only address a data connection is taken from.
  const uint64_t m_nConnection;
  // The client's data path this channel is, for its results.
  const uint64_t m_nDataSerial;
  const std::string m_strPeerAddress;
  const int32_t m_nPort;
  EventLoop* const m_pLoop;
  const std::shared_ptr<Guard> m_pGuard = std::make_shared<Guard>();

  // What the command side hands over under m_csReady: the listing lines
  // and the mode, and that they are ready. The mode is atomic for the
  // command side's reads.
  mutable Mutex m_csReady;
  bool m_bReady GUARDED_BY(m_csReady) = false;
  // A transfer was handed over; a channel carries only one.
  bool m_bHandedOver GUARDED_BY(m_csReady) = false;
  // The listing lines' bytes (each line's text and zero byte).
  std::vector<std::string> m_PacketQueue GUARDED_BY(m_csReady);
  std::atomic<int32_t> m_nMode{0};

  // The channel's own state, from here on: touched under the guard by
  // Listen and Start, the turns on the loop, StartTransfer's first turn and
  // the destructor.
  ScopedFd m_hListenSocket GUARDED_BY(m_pGuard->lock);
  ScopedFd m_hDataSocket GUARDED_BY(m_pGuard->lock);
  // A trusted proxy's connection whose header has not all come yet, watched
  // by m_pDataWatch; the proxy's address, the header's bytes so far, and
  // when the proxy's time for it is up (m_pHeaderTimer).
  ScopedFd m_hHeaderSocket GUARDED_BY(m_pGuard->lock);
  std::string m_strProxyAddress GUARDED_BY(m_pGuard->lock);
  std::string m_strHeaderBytes GUARDED_BY(m_pGuard->lock);
  std::chrono::steady_clock::time_point m_tHeaderDeadline GUARDED_BY(m_pGuard->lock);
  std::unique_ptr<FdWatch> m_pListenWatch GUARDED_BY(m_pGuard->lock);
  std::unique_ptr<FdWatch> m_pDataWatch GUARDED_BY(m_pGuard->lock);
  std::unique_ptr<LoopTimer> m_pIdleTimer GUARDED_BY(m_pGuard->lock);
  std::unique_ptr<LoopTimer> m_pHeaderTimer GUARDED_BY(m_pGuard->lock);
  // A wait of each kind is pending.
  bool m_bListenWaiting GUARDED_BY(m_pGuard->lock) = false;
  bool m_bReadWaiting GUARDED_BY(m_pGuard->lock) = false;
  bool m_bWriteWaiting GUARDED_BY(m_pGuard->lock) = false;
  bool m_bIdleWaiting GUARDED_BY(m_pGuard->lock) = false;

  // True while the data connection can take bytes (cleared by a would-block).
  bool m_bSend GUARDED_BY(m_pGuard->lock) = false;

  // A transfer was taken over and has not ended.
  bool m_bTransferRunning GUARDED_BY(m_pGuard->lock) = false;
  // Its sending has not finished (the send-request event).
  bool m_bSendPending GUARDED_BY(m_pGuard->lock) = false;
  // The transfer ended (its result is posted); nothing more happens.
  bool m_bTransferEnded GUARDED_BY(m_pGuard->lock) = false;
  // Encoded mode (length headers), as it was when the transfer started.
  bool m_bEncoded GUARDED_BY(m_pGuard->lock) = true;
  // The connection acted before any transfer was handed over: it is left
  // alone until one is.
  bool m_bDataIdle GUARDED_BY(m_pGuard->lock) = false;
  // Listing: the next line to pack, and the lines packed into one send
  // (each with its length header in encoded mode): its room, the bytes it
  // holds and how many of them went.
  size_t m_nCurrentLine GUARDED_BY(m_pGuard->lock) = 0;
  std::string m_strLineBatch GUARDED_BY(m_pGuard->lock);
  size_t m_nBatchUsed GUARDED_BY(m_pGuard->lock) = 0;
  size_t m_nBatchSent GUARDED_BY(m_pGuard->lock) = 0;
  // Encoded download or upload: the length header, and how much of it has
  // been sent or received.
  char m_Header[8] GUARDED_BY(m_pGuard->lock) = {};
  uint32_t m_nHeaderDone GUARDED_BY(m_pGuard->lock) = 0;
  // Download: sendfile works for this file and connection.
  bool m_bUseSendfile GUARDED_BY(m_pGuard->lock) = true;
  // Upload: the file's earlier contents were dropped (BeginUpload).
  bool m_bUploadBegun GUARDED_BY(m_pGuard->lock) = false;
  std::unique_ptr<char[]> m_pBuffer GUARDED_BY(m_pGuard->lock);
  // Uploads into a file with a descriptor move through this pipe.
  SplicePipe m_Pipe GUARDED_BY(m_pGuard->lock);
  // Refused connections since the last line about them.
  int32_t m_nRefusedSinceLog GUARDED_BY(m_pGuard->lock) = 0;
  std::chrono::steady_clock::time_point m_tLastRefusalLog GUARDED_BY(m_pGuard->lock);
  // "Data connection idle seconds" as it was when the channel was made, and
  // when the data connection last moved bytes (or was accepted).
  const std::chrono::seconds m_tIdle;
  std::chrono::steady_clock::time_point m_tLastMoved GUARDED_BY(m_pGuard->lock);
};

// PASV in the classic data mode: a new channel for client listening on port,
// started on loop, for the caller to install (CLIENT_DATA::SetDataPath).
// Null when it cannot listen or start; the half-built channel is deleted
// then, and so gives the port back. Under the client's lock, after its
// earlier path has ended.
std::unique_ptr<CAsyncDataSock> StartAsyncDataSock(CLIENT_DATA* client, int32_t port, CCommandServer* server,
                                                   EventLoop* loop);

}  // namespace strova
