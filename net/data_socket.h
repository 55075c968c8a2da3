// CSlimIODataSocket: the TCP server engine of one data server. It listens on
// one port of the passive range, keeps a session per accepted connection in
// its session list (bounded by the maximum sessions, closed-but-not-yet-freed
// sessions included), and runs each session on one event loop for the
// session's whole life. The loops are shared by all data servers, so
// parallel transfers through one port use every core. There is no worker
// thread: the derived server's receive handler and send step run on the
// session's loop. Each
// session has one staging area for a reply instead of a send queue, and one
// send in flight at most.
//
// A session ends in one of two ways: with a reset when it is broken or
// refused (CloseDataSession), or gracefully once its last bytes are handed
// to the kernel (FinishDataSession: sending is shut down and the socket is
// closed when the peer has closed or its time is up), so a finished listing
// or download reaches the client whole. A closed session is freed (reaped)
// on its loop once no operation on it is outstanding.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/address_counter.h"
#include "net/completion_sink.h"
#include "net/data_session.h"
#include "net/event_loop.h"
#include "net/listen_socket.h"
#include "net/proxy_header_reader.h"
#include "net/trusted_proxies.h"
#include "net/loop_pool.h"
#include "platform/mutex.h"

namespace strova {

// Bytes of a session's bulk receive buffer, into which uploads are read.
constexpr int32_t kBulkRecvSize = 1 << 20;
// How long a gracefully ended session waits for its peer to close.
constexpr auto kSessionDrainTimeout = std::chrono::seconds(10);
// How long a session whose peer has closed waits for the command side to
// prepare the transfer its bytes are for (HoldAfterPeerClose).
constexpr auto kPeerClosedGrace = std::chrono::seconds(3);
// How long CloseServer waits for its sessions to be freed on their loops
// before it logs that they are late (it waits on for them).
constexpr auto kCloseWaitTime = std::chrono::seconds(10);

// The bounds a data server puts on its sessions.
struct DataSessionLimits {
  // How long a connection may take to name its session id.
  std::chrono::milliseconds id_timeout{std::chrono::seconds(10)};
  // How long a session may move no byte before it is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // How many connections one address may hold that have not named an id
  // yet, over all servers sharing the counter (0: no bound).
  int32_t without_id_per_address = 16;
};

class CSlimIODataSocket : public CompletionSink {
 public:
  CSlimIODataSocket();
  ~CSlimIODataSocket() override;
  CSlimIODataSocket(const CSlimIODataSocket&) = delete;
  CSlimIODataSocket& operator=(const CSlimIODataSocket&) = delete;

  // The event loops the sessions run on, in the pool's turn. They belong to
  // the caller, which shares them among its servers, keeps them running
  // until CloseServer has returned, and outlives the server. Before
  // InitServer.
  void SetLoops(LoopPool* loops);
  // The bounds of the sessions, and the counter of connections without an
  // id that the caller shares among its servers (it outlives the server;
  // none: no bound per address). Before StartServer.
  void SetSessionLimits(const DataSessionLimits& limits, AddressCounter* without_id);
  // False when already initialised or no loops were given. packet_threads
  // is the caller's: it sized the loops.
  virtual bool InitServer(int32_t port, int32_t max_sessions, int32_t packet_threads);
  // The address to listen on; before StartServer (default: every IPv4
  // address).
  void SetListenAddress(const ListenAddress& address) { m_ListenAddress = address; }
  // Connections from these proxies begin with a PROXY header naming the
  // member's address; before StartServer (default: none).
  void SetTrustedProxies(const TrustedProxies& proxies) { m_TrustedProxies = proxies; }
  // InitServer, then listens on port (0 = a free port) and starts accepting.
  // When it fails, listen_error() says why, naming address and port.
  virtual bool StartServer(int32_t port, int32_t max_sessions, int32_t packet_threads);
  const std::string& listen_error() const { return m_strListenError; }
  // True while the port listens: from StartServer until CloseServer.
  bool listening() const { return !m_ServerSocket.is_shut_down(); }
  // Stops accepting, resets every session on its loop and waits until all
  // are freed there, however long that takes: a session is only ever freed
  // on its loop.
  virtual void CloseServer();

  // Maximum sessions minus the sessions in the list. Any thread.
  int32_t FreeCapacity();
  int32_t port() const { return m_nPort; }
  int32_t max_sessions() const { return m_nMaxSessions; }
  int32_t packet_thread_count() const {
    return m_pLoops == nullptr ? 0 : static_cast<int32_t>(m_pLoops->size());
  }

  // The session of this server that claimed hold's id, if it is still open,
  // gets OnWake on its loop. Any thread.
  void WakeSession(DataSessionHold* hold);
  // The session of this server that claimed hold's id, if it is still open
  // and its transfer has not finished, is reset on its loop: its client has
  // left that data path. Any thread.
  void EndSession(DataSessionHold* hold);

 protected:
  // A receive completed into session's receive buffer (done advanced).
  virtual void OnRecv(IoBuffer* buffer, DataSession* session) = 0;
  // The send step: session's send buffer is idle and it is open and not
  // ending. Runs after every completion and wake-up of the session.
  virtual void OnSendStep(DataSession* session) = 0;
  // A send of session's send buffer completed whole.
  virtual void OnSendDone(DataSession* /*session*/) {}
  // The connection ended (the peer closed, or an operation failed) before
  // its transfer finished; the session is reset afterwards.
  virtual void OnSessionEnded(DataSession* session) = 0;
  // A receive posted by PostRecvToFileSchedule completed: bytes written to
  // the file; 0 with error 0 when the peer closed; or an error
  // (IsFileWriteError when the file could not take the bytes).
  virtual void OnFileReceived(DataSession* /*session*/, int /*error*/, size_t /*bytes*/) {}
  // WakeSession reached session; the send step runs afterwards as usual.
  virtual void OnWake(DataSession* /*session*/) {}
  // The peer closed before its transfer finished: true when the session
  // holds what the peer sent for a transfer not prepared yet, so that it
  // waits kPeerClosedGrace for it (OnWake) before it ends.
  virtual bool HoldAfterPeerClose(DataSession* /*session*/) { return false; }

  // Stages one message for session, replacing one not yet sent; it goes out
  // at the next send step. False when it is longer than a frame's payload or
  // the session has not named its id yet. Loop thread.
  bool StageMessage(int32_t length, const char* bytes, DataSession* session);
  // Posts a receive into / a send from the descriptor of session's buffer.
  // False (logged) when it cannot be posted. Loop thread.
  // buffer is session's receive buffer (the default) or its bulk buffer.
  bool PostRecvSchedule(DataSession* session, IoBuffer* buffer = nullptr);
  bool PostSendSchedule(DataSession* session);
  // Posts a receive of up to count bytes straight into the file at file_fd
  // at offset (no copy through user space); OnFileReceived reports it. False
  // (logged) when it cannot be posted. Loop thread.
  bool PostRecvToFileSchedule(DataSession* session, int file_fd, uint64_t offset, size_t count);
  // session's bulk receive buffer (kBulkRecvSize bytes), made on first use.
  IoBuffer* BulkRecvBuffer(DataSession* session);
  // Posts a send of up to count bytes of the file at file_fd from offset,
  // without copying them; OnSendDone finds the count sent in
  // m_nFileBytesSent. Loop thread.
  bool PostSendFileSchedule(DataSession* session, int file_fd, uint64_t offset, size_t count);
  // Frames the staged message (its length header, then its bytes) into the
  // send buffer and sends it. False when it cannot be posted. Loop thread.
  bool SendStaged(DataSession* session);
  // Records the id session has claimed and the hold that came with it,
  // which names the session until it is freed (WakeSession). Once per
  // session. Loop thread.
  void HoldSession(DataSession* session, const std::string& session_id, std::shared_ptr<DataSessionHold> hold);
  // Resets and closes session's socket. False when it was already closed.
  bool CloseDataSession(DataSession* session);
  // Ends session gracefully once its send in flight, if any, and its staged
  // message are out.
  void FinishDataSession(DataSession* session);

 private:
  void OnCompletion(void* key, IoBuffer* buffer, uint64_t generation, int error,
                    size_t transferred) override;
  void AcceptThreadProc();
  // Takes a session for an accepted connection from address:peer_port;
  // nullptr (the connection reset) when the list is full.
  DataSession* RegisterSession(int fd, const std::string& address, uint16_t peer_port);
  // Registers the connection and starts its session on its loop. Accept
  // thread or the proxy header reader's.
  void AdmitSession(int fd, const std::string& address, uint16_t peer_port);
  // A trusted proxy's connection with its header read: admitted with the
  // member's address, or closed (a line at most once a second) without one.
  void OnProxyHeader(int fd, const std::string& proxy, uint16_t proxy_port, const ProxyHeaderResult& result);
  // On the session's loop: the first receive and the id deadline.
  void StartSession(DataSession* session);
  void OnSendComplete(IoBuffer* buffer, DataSession* session);
  // Account for a receive or send that was posted, or log one that was not.
  bool RecvPosted(DataSession* session, bool posted);
  bool SendPosted(DataSession* session, bool posted);
  // A completion while the session drains: discard what arrives until the
  // peer closes.
  void OnDrainCompletion(IoBuffer* buffer, DataSession* session, int error, size_t transferred);
  // Shuts sending down and waits for the peer to close.
  void BeginDrain(DataSession* session);
  void ArmDeadline(DataSession* session, std::chrono::milliseconds delay);
  void ArmIdleTimer(DataSession* session, std::chrono::milliseconds delay);
  // A refused connection from address: a line at most once a second.
  void LogRefusal(const char* what, const std::string& address);
  // The session no longer counts among its address's connections without an
  // id.
  void UncountWithoutId(DataSession* session);
  // Closes the socket: with a reset, or orderly once the peer has closed.
  bool CloseSocket(DataSession* session, bool reset);
  // What follows every operation: the send step when idle, the end of a
  // finished session, the reaping of a closed one.
  void AfterOperation(DataSession* session);
  void ReapSession(DataSession* session);
  // On its loop, step runs for the session of this server that claimed
  // hold's id if it is still open and not ending. Any thread.
  void RunOnHeldSession(DataSessionHold* hold, std::function<void(DataSession*)> step);

  int32_t m_nPort = 0;
  int32_t m_nMaxSessions = 0;
  bool m_bInit = false;
  ListenAddress m_ListenAddress;
  TrustedProxies m_TrustedProxies;
  // Reads the trusted proxies' headers; only while there are such proxies.
  std::unique_ptr<ProxyHeaderReader> m_pProxyReader;
  CListenSocket m_ServerSocket;
  std::string m_strListenError;
  // Not owned; see SetLoops.
  LoopPool* m_pLoops = nullptr;
  DataSessionLimits m_Limits;
  // Not owned; see SetSessionLimits. Refusals are rate-limited through it,
  // or through m_OwnCounter when none was given.
  AddressCounter* m_pWithoutId = nullptr;
  AddressCounter m_OwnCounter;
  // The session list; taken before a hold's own lock.
  Mutex m_csSession;
  std::unordered_map<DataSession*, std::unique_ptr<DataSession>> m_Sessions GUARDED_BY(m_csSession);
  std::jthread m_AcceptThread;
};

}  // namespace strova
