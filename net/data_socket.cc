/*
 * Accepts data connections and drives each session on its own event loop until it is freed. The
 * accept thread or OnProxyHeader registers a session and posts its start; after that, receives,
 * sends and timers come back through OnCompletion or a timer callback, and each of these ends in
 * AfterOperation. m_nOutstanding counts what has yet to come back, and a closed session is reaped
 * only at 0. m_csSession guards the session map and is taken before a hold's own lock. SetLoops
 * must come before StartServer, and the loops must still run during CloseServer.
 */
#include "net/data_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <chrono>
#include <cstring>
#include <thread>

#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "net/frame.h"
#include "net/start_thread.h"

namespace strova {
namespace {

constexpr char kMakeThread[] = "CSlimIODataSocket::MakeThread";
// The steps that data_socket.h names loop-thread steps run on the
// session's own loop; debug builds check it.
void AssertOnLoop([[maybe_unused]] const DataSession* session) { assert(session->loop()->InLoopThread()); }


// Takes ownership of fd. A linger time of zero makes close drop unsent data and send a reset
// instead of an orderly end. The close is attempted even if the option could not be set, so the
// descriptor does not leak.
void ResetDescriptor(int fd) {
  linger reset{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) {
    WriteServiceLog(kLogSetSockOptFailed, errno);
  }
  if (::close(fd) != 0) WriteServiceLog(kLogCloseSocketFailed, errno);
}

}  // namespace

CSlimIODataSocket::CSlimIODataSocket() = default;

// The qualified call names this class's version, since any derived part is already destroyed here.
// After an earlier CloseServer it does nothing, because m_bInit is false by then.
CSlimIODataSocket::~CSlimIODataSocket() { CSlimIODataSocket::CloseServer(); }

void CSlimIODataSocket::SetLoops(LoopPool* loops) { m_pLoops = loops; }

void CSlimIODataSocket::SetSessionLimits(const DataSessionLimits& limits, AddressCounter* without_id) {
  m_Limits = limits;
  m_pWithoutId = without_id;
}

bool CSlimIODataSocket::InitServer(int32_t port, int32_t max_sessions, int32_t /*packet_threads*/) {
  // Sessions are spread over the loops by RegisterSession, so a server without loops could not run
  // even one.
  if (m_bInit || m_pLoops == nullptr || m_pLoops->empty()) return false;
  m_nMaxSessions = max_sessions;
  m_nPort = port;
  m_bInit = true;
  return true;
}

bool CSlimIODataSocket::StartServer(int32_t port, int32_t max_sessions, int32_t packet_threads) {
  m_strListenError.clear();
  if (!InitServer(port, max_sessions, packet_threads)) {
    m_strListenError = "port " + std::to_string(port) + ": the server is started already or has no loops";
    return false;
  }
  // Open replaces this with the step that failed. The initial value makes a port out of range,
  // which never reaches Open, be logged as a bind error.
  const char* step = "bind";
  // Checked before the cast to 16 bits: 65536 would otherwise wrap to 0 and ask for a port of the
  // system's choice.
  if (port < 0 || port > 65535) {
    m_strListenError = "port " + std::to_string(port) + ": not a TCP port";
  } else if (!m_ServerSocket.Open(static_cast<uint16_t>(port), &step, m_ListenAddress)) {
    m_strListenError = m_ServerSocket.error();
  }
  if (!m_strListenError.empty()) {
    const char* error = m_strListenError.c_str();
    if (std::strcmp(step, "socket") == 0) {
      WriteServiceLog(kLogDataSocketNotOpened, "CSlimIODataSocket::StartServer", error);
    } else if (std::strcmp(step, "listen") == 0) {
      WriteServiceLog(kLogStartServerListenError, error);
    } else {
      WriteServiceLog(kLogStartServerBindError, error);
    }
    return false;
  }
  // Replaces the requested port with the one the socket reports; the two can differ when 0 was
  // requested.
  m_nPort = m_ServerSocket.port();
  // The reader is made and started before the accept thread exists, because that thread reads
  // m_pProxyReader without a lock.
  if (!m_TrustedProxies.empty()) {
    m_pProxyReader = std::make_unique<ProxyHeaderReader>(kMakeThread, kProxyHeaderTimeout);
    if (!m_pProxyReader->Start()) {
      m_strListenError = "port " + std::to_string(port) + ": the proxy header thread cannot be started";
      return false;
    }
  }
  m_AcceptThread = StartThread([this] { AcceptThreadProc(); }, kMakeThread);
  if (!m_AcceptThread.joinable()) {
    WriteServiceLog(kLogAcceptThreadNotStarted);
    m_strListenError = "port " + std::to_string(port) + ": the accept thread cannot be started";
    return false;
  }
  return true;
}

void CSlimIODataSocket::CloseServer() {
  if (!m_bInit) return;
  // The order matters. The shutdown lets the accept loop see is_shut_down and return, the join
  // waits for that, and only then is the listening socket closed and the proxy reader destroyed,
  // as the accept thread uses both. After that no new session can enter the map being emptied
  // below.
  m_ServerSocket.Shutdown();
  if (m_AcceptThread.joinable()) m_AcceptThread.join();
  m_ServerSocket.Close();
  // Connections still waiting for their header are reset; none is admitted
  // after this.
  m_pProxyReader.reset();
  // Every session is reset on its own loop and freed there once nothing of
  // it is outstanding; the loops are the owner's and run on. A session that
  // ends gracefully has handed its last bytes to the kernel, which still
  // delivers them after an orderly close.
  {
    MutexLock lock(&m_csSession);
    for (auto& [key, owned] : m_Sessions) {
      DataSession* session = owned.get();
      // Counted before the post and under the lock, so the session cannot be reaped on its loop
      // while the posted step still carries its pointer.
      session->m_nOutstanding++;
      session->loop()->Post([this, session] {
        session->m_nOutstanding--;
        if (session->m_bOpen) {
          session->m_nState = kSessionClosed;
          // The second argument is the reset flag: a draining session gets an orderly close, any
          // other a reset.
          CloseSocket(session, !session->m_bDraining);
        }
        AfterOperation(session);
      });
    }
  }
  // The loops run on until this returns (SetLoops), so a session may still
  // be reached there until it is reaped: one that is late is waited for
  // (and logged once), never freed here under its loop.
  auto deadline = std::chrono::steady_clock::now() + kCloseWaitTime;
  bool late = false;
  for (;;) {
    {
      // The lock is held only for the look at the map and released for the sleep, since
      // ReapSession needs it to remove a session.
      MutexLock lock(&m_csSession);
      if (m_Sessions.empty()) break;
      if (!late && std::chrono::steady_clock::now() >= deadline) {
        late = true;
        WriteServiceLog(kLogDataSessionsNotReaped, "CSlimIODataSocket::CloseServer", m_Sessions.size());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m_bInit = false;
}

int32_t CSlimIODataSocket::FreeCapacity() {
  MutexLock lock(&m_csSession);
  // Closed sessions that are not reaped yet still take a place: with a limit of 100 and 97 in the
  // map, 3 are free even if some of the 97 are closed.
  return m_nMaxSessions - static_cast<int32_t>(m_Sessions.size());
}

void CSlimIODataSocket::AcceptThreadProc() {
  for (;;) {
    // The peer's address comes with the connection.
    std::string address;
    uint16_t peer_port = 0;
    int fd = m_ServerSocket.Accept(&address, &peer_port);
    if (fd < 0) {
      // A failed accept ends the thread only after a shutdown; any other failure is passed over
      // and the loop accepts again.
      if (m_ServerSocket.is_shut_down()) return;
      continue;
    }
    // A trusted proxy's connection is taken once its header names the
    // member; the accept thread goes on meanwhile.
    if (m_pProxyReader != nullptr && m_TrustedProxies.Contains(address)) {
      // address and peer_port are captured by value, since the locals of this round are gone once
      // the loop continues. fd now belongs to the reader, which hands a descriptor back through
      // the callback.
      m_pProxyReader->Read(fd, [this, address, peer_port](int proxied, const ProxyHeaderResult& result) {
        OnProxyHeader(proxied, address, peer_port, result);
      });
      continue;
    }
    AdmitSession(fd, address, peer_port);
  }
}

// Settles what becomes of fd on every path: it is either reset here or passed to AdmitSession,
// which takes it over.
void CSlimIODataSocket::OnProxyHeader(int fd, const std::string& proxy, uint16_t proxy_port,
                                      const ProxyHeaderResult& result) {
  // Once the server stops accepting, no connection is taken any more.
  if (m_ServerSocket.is_shut_down()) {
    ResetDescriptor(fd);
    return;
  }
  if (result.status == ProxyParse::kComplete) {
    // A local header speaks for the proxy's own connection and names no client, so the proxy's
    // address and port stand. Otherwise the session is counted and logged under the source address
    // from the header.
    if (result.header.local) {
      AdmitSession(fd, proxy, proxy_port);
    } else {
      AdmitSession(fd, result.header.source_address, result.header.source_port);
    }
    return;
  }
  AddressCounter* counter = m_pWithoutId != nullptr ? m_pWithoutId : &m_OwnCounter;
  int32_t refused = 0;
  // RefusalDue decides whether this refusal is logged and fills in the count that goes with the
  // entry; the connection is reset either way.
  if (counter->RefusalDue(proxy, &refused)) {
    WriteServiceLog(kLogProxyDataConnectionClosed, "CSlimIODataSocket::OnAccept", proxy.c_str(), result.error, m_nPort,
                    refused);
  }
  ResetDescriptor(fd);
}

void CSlimIODataSocket::AdmitSession(int fd, const std::string& address, uint16_t peer_port) {
  DataSession* session = RegisterSession(fd, address, peer_port);
  if (session == nullptr) return;
  session->loop()->Post([this, session] {
    // The count goes down first so that AfterOperation sees what is really left. Here it falls
    // from 1 to 0, then StartSession normally raises it to 3: one receive, the deadline and the
    // idle timer. If the start fails and nothing is left, AfterOperation frees the session, so
    // nothing may touch it afterwards.
    session->m_nOutstanding--;
    StartSession(session);
    AfterOperation(session);
  });
}

// Returns nullptr when the connection is refused or cannot be registered. Size check and insertion
// happen under one lock, so two callers cannot both take the last place. The full check comes
// before TryAdd, so a refusal for lack of room leaves no count behind for the address.
DataSession* CSlimIODataSocket::RegisterSession(int fd, const std::string& address, uint16_t peer_port) {
  MutexLock lock(&m_csSession);
  if (static_cast<int32_t>(m_Sessions.size()) >= m_nMaxSessions) {
    LogRefusal("full", address);
    ResetDescriptor(fd);
    return nullptr;
  }
  // One address may not hold every slot with connections that never name an
  // id.
  if (m_pWithoutId != nullptr && !m_pWithoutId->TryAdd(address, m_Limits.without_id_per_address)) {
    LogRefusal("without id", address);
    ResetDescriptor(fd);
    return nullptr;
  }
  EventLoop* loop = m_pLoops->Next();
  auto owned = std::make_unique<DataSession>(loop, this);
  DataSession* session = owned.get();
  session->m_strPeerAddress = address;
  session->m_nPeerPort = peer_port;
  // Remembers that TryAdd counted this address, so that UncountWithoutId takes back exactly one
  // count.
  session->m_bCountedWithoutId = m_pWithoutId != nullptr;
  int error = 0;
  if (!session->m_Socket.Assign(fd, &error)) {
    WriteServiceLog(kLogLoopRegisterError);
    // The session never enters the map, so no later close would give the count back.
    UncountWithoutId(session);
    return nullptr;
  }
  session->m_bOpen = true;
  // The start posted by the accept thread.
  session->m_nOutstanding = 1;
  // The map is keyed by the raw pointer of the session it owns, so RunOnHeldSession can test
  // whether a pointer is one of its sessions without following it.
  m_Sessions.emplace(session, std::move(owned));
  return session;
}

// First step on the session's loop. It asks for the length field alone, so the first receive
// cannot read past it into the message that follows.
void CSlimIODataSocket::StartSession(DataSession* session) {
  if (!session->m_bOpen) return;
  IoBuffer& buffer = session->m_RecvBuffer;
  buffer.done = 0;
  buffer.total = kLengthFieldSize;
  buffer.Describe(0, kLengthFieldSize);
  if (!PostRecvSchedule(session)) {
    CloseDataSession(session);
    return;
  }
  // Set before the idle timer is armed, since its callback measures the idle time from here.
  session->m_tLastMoved = std::chrono::steady_clock::now();
  ArmDeadline(session, m_Limits.id_timeout);
  ArmIdleTimer(session, m_Limits.idle_timeout);
}

void CSlimIODataSocket::LogRefusal(const char* what, const std::string& address) {
  // Without a shared counter the server's own one still limits how often refusals of an address
  // are logged.
  AddressCounter* counter = m_pWithoutId != nullptr ? m_pWithoutId : &m_OwnCounter;
  int32_t refused = 0;
  if (!counter->RefusalDue(address, &refused)) return;
  if (std::strcmp(what, "full") == 0) {
    WriteServiceLog(kLogDataSessionsFull);
    return;
  }
  WriteServiceLog(kLogTooManyWithoutSessionId, "CSlimIODataSocket::RegisterSession", m_Limits.without_id_per_address,
                  address.c_str(), m_nPort, refused);
}

void CSlimIODataSocket::UncountWithoutId(DataSession* session) {
  // The flag makes a second call harmless: both the answer to the id and the close come here, and
  // the address must be uncounted once.
  if (!session->m_bCountedWithoutId) return;
  session->m_bCountedWithoutId = false;
  if (m_pWithoutId != nullptr) m_pWithoutId->Remove(session->m_strPeerAddress);
}

// Transfers do not restart this timer; they only update m_tLastMoved, and the callback arms it
// again for the time left. With a limit of 60 s and bytes moved 45 s ago, it looks again in 15 s.
void CSlimIODataSocket::ArmIdleTimer(DataSession* session, std::chrono::milliseconds delay) {
  // A pending timer counts as an outstanding operation because its callback holds the session's
  // pointer. The callback lowers the count even when cancelled.
  session->m_nOutstanding++;
  session->m_IdleTimer.Start(delay, [this, session](bool cancelled) {
    session->m_nOutstanding--;
    if (!cancelled && session->m_bOpen) {
      auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                        session->m_tLastMoved);
      int32_t state = session->m_nState.load();
      if (session->m_bDraining || state == kSessionWaitingId || idle < m_Limits.idle_timeout) {
        // A session waiting for its id or for its peer's close ends by its
        // own deadline; a live one is looked at again when its time is up.
        auto next = idle < m_Limits.idle_timeout ? m_Limits.idle_timeout - idle : m_Limits.idle_timeout;
        ArmIdleTimer(session, next);
      } else {
        WriteServiceLog(kLogDataSessionIdle, "CSlimIODataSocket::OnIdle",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(idle).count()),
                        LogSessionId(session->m_strSessionId).c_str(), m_nPort);
        // Called before the close, while the session is still open and has its state.
        OnSessionEnded(session);
        CloseDataSession(session);
      }
    }
    AfterOperation(session);
  });
}

// Serves three limits with one timer: naming the id, the drain, and the wait after an early close
// by the peer. The callback checks which applies when it runs, so a deadline that fires after the
// id was answered, with neither of the others in force, does nothing.
void CSlimIODataSocket::ArmDeadline(DataSession* session, std::chrono::milliseconds delay) {
  session->m_nOutstanding++;
  session->m_Deadline.Start(delay, [this, session](bool cancelled) {
    session->m_nOutstanding--;
    // A session still waiting for its id, or still draining, when its time
    // is up is reset; one whose peer has closed ends now.
    if (!cancelled && session->m_bOpen &&
        (session->m_bDraining || session->m_nState.load() == kSessionWaitingId || session->m_bPeerClosed)) {
      // A draining session has already been ended by FinishDataSession, so only one that was
      // waiting for its upload is reported as ended here.
      if (session->m_bPeerClosed && !session->m_bDraining) OnSessionEnded(session);
      session->m_nState = kSessionClosed;
      CloseDataSession(session);
    }
    AfterOperation(session);
  });
}

// Stores one message for a later send and posts nothing itself. There is a single staging slot, so
// a second call before SendStaged replaces the first message. A null bytes stages length zero
// bytes.
bool CSlimIODataSocket::StageMessage(int32_t length, const char* bytes, DataSession* session) {
  AssertOnLoop(session);
  if (length > kMaxFramePayload || length < 0) {
    WriteServiceLog(kLogDataSendBufferOver, "CSlimIODataSocket::OnSendBuffer", length,
                    LogSessionId(session->m_strSessionId).c_str(), m_nPort);
    return false;
  }
  // No message can be staged before the id is answered, so the state has to change before SUCCESS
  // or FAIL is staged.
  if (session->m_nState.load() == kSessionWaitingId) return false;
  if (bytes != nullptr) {
    std::memcpy(session->m_pStaging, bytes, static_cast<size_t>(length));
  } else {
    std::memset(session->m_pStaging, 0, static_cast<size_t>(length));
  }
  session->m_nStagingLength = length;
  return true;
}

bool CSlimIODataSocket::PostRecvToFileSchedule(DataSession* session, int file_fd, uint64_t offset, size_t count) {
  AssertOnLoop(session);
  // The pipe is opened first; if that fails, no receive is posted and RecvPosted logs the failure
  // as it does for a refused receive.
  bool posted = session->m_Pipe.Open() &&
                session->m_Socket.PostRecvToFile(&session->m_RecvBuffer, session->m_Pipe, file_fd, offset, count);
  if (!RecvPosted(session, posted)) return false;
  // Set only once the receive is posted. OnCompletion uses it to send the completion to
  // OnFileReceived instead of OnRecv.
  session->m_bRecvToFile = true;
  return true;
}

// Made on first use and kept for the session's life, so later calls return the same buffer. The
// IoBuffer points into m_pBulkArea, which must live as long as it does.
IoBuffer* CSlimIODataSocket::BulkRecvBuffer(DataSession* session) {
  if (!session->m_pBulkBuffer) {
    session->m_pBulkArea = std::make_unique_for_overwrite<char[]>(kBulkRecvSize);
    session->m_pBulkBuffer = std::make_unique<IoBuffer>(kIoBufferRecv, session->m_pBulkArea.get());
  }
  return session->m_pBulkBuffer.get();
}

// A null buffer means the session's ordinary receive buffer. The caller must have described the
// region to fill beforehand.
bool CSlimIODataSocket::PostRecvSchedule(DataSession* session, IoBuffer* buffer) {
  AssertOnLoop(session);
  return RecvPosted(session, session->m_Socket.PostRecv(buffer != nullptr ? buffer : &session->m_RecvBuffer));
}

bool CSlimIODataSocket::RecvPosted(DataSession* session, bool posted) {
  if (!posted) {
    WriteServiceLog(kLogDataRecvError, "CSlimIODataSocket::PostRecvSchedule",
                    LogSessionId(session->m_strSessionId).c_str(), m_nPort);
    return false;
  }
  // Raising the count after the post is enough, because the completion runs on this same loop
  // thread and cannot overtake this step.
  session->m_nOutstanding++;
  session->m_bRecvPosted = true;
  return true;
}

bool CSlimIODataSocket::PostSendSchedule(DataSession* session) {
  AssertOnLoop(session);
  return SendPosted(session, session->m_Socket.PostSend(&session->m_SendBuffer));
}

bool CSlimIODataSocket::SendPosted(DataSession* session, bool posted) {
  if (!posted) {
    WriteServiceLog(kLogDataSendError, "CSlimIODataSocket::PostSendSchedule",
                    LogSessionId(session->m_strSessionId).c_str(), m_nPort);
    return false;
  }
  session->m_nOutstanding++;
  // Only one send may be in flight, as there is one send buffer; AfterOperation starts no send
  // step until this is true again.
  session->m_bSendIdle = false;
  return true;
}

// Frames the staged message: the length field holds the payload size alone, while total covers
// both. The payload is copied out of the staging area, so a new message can be staged while this
// one is being sent. Call it only when no send is in flight, since it overwrites the send buffer.
bool CSlimIODataSocket::SendStaged(DataSession* session) {
  AssertOnLoop(session);
  IoBuffer& buffer = session->m_SendBuffer;
  WriteLengthField(buffer.data, session->m_nStagingLength);
  std::memcpy(buffer.data + kLengthFieldSize, session->m_pStaging, static_cast<size_t>(session->m_nStagingLength));
  buffer.done = 0;
  buffer.total = kLengthFieldSize + session->m_nStagingLength;
  buffer.Describe(0, buffer.total);
  session->m_nStagingLength = 0;
  return PostSendSchedule(session);
}

bool CSlimIODataSocket::PostSendFileSchedule(DataSession* session, int file_fd, uint64_t offset, size_t count) {
  AssertOnLoop(session);
  if (!SendPosted(session, session->m_Socket.PostSendFile(&session->m_SendBuffer, file_fd, offset, count))) {
    return false;
  }
  session->m_bSendingFile = true;
  session->m_nFileBytesSent = 0;
  // The file's bytes do not pass through this buffer, but OnSendComplete adds the transferred
  // count to done and must start from 0.
  session->m_SendBuffer.done = 0;
  return true;
}

// Links session and hold in both directions, so that a wake-up finds the session through the hold.
// A null hold stores the id only.
void CSlimIODataSocket::HoldSession(DataSession* session, const std::string& session_id,
                                    std::shared_ptr<DataSessionHold> hold) {
  AssertOnLoop(session);
  MutexLock lock(&m_csSession);
  session->m_strSessionId = session_id;
  session->m_pHold = std::move(hold);
  if (!session->m_pHold) return;
  // The server's lock comes first, then the hold's; RunOnHeldSession and ReapSession nest them the
  // same way, and reversing the order in one place could deadlock.
  MutexLock linked(&session->m_pHold->m_csSession);
  session->m_pHold->m_pSession = session;
}

void CSlimIODataSocket::WakeSession(DataSessionHold* hold) {
  RunOnHeldSession(hold, [this](DataSession* session) { OnWake(session); });
}

void CSlimIODataSocket::EndSession(DataSessionHold* hold) {
  RunOnHeldSession(hold, [this](DataSession* session) {
    // A finished transfer's last bytes still go out: its session ends by
    // itself.
    if (session->m_nState.load() != kSessionFinished) CloseDataSession(session);
  });
}

// Runs step on the loop of the session that claimed the hold, callable from other threads. Nothing
// happens if the hold has no session or the session closes or starts draining before its turn.
void CSlimIODataSocket::RunOnHeldSession(DataSessionHold* hold, std::function<void(DataSession*)> step) {
  if (hold == nullptr) return;
  // Held until the step is posted, so the session cannot be reaped between the look into the hold
  // and the count. The pointer is followed only after the map has confirmed it.
  MutexLock lock(&m_csSession);
  DataSession* session;
  {
    MutexLock linked(&hold->m_csSession);
    session = hold->m_pSession;
  }
  // A session of another server (the client named the id on another port)
  // is not this one's to wake.
  if (session == nullptr || m_Sessions.count(session) == 0) return;
  // Counted under the lock, so the session cannot be reaped before the
  // step has run.
  session->m_nOutstanding++;
  session->loop()->Post([this, session, step = std::move(step)] {
    session->m_nOutstanding--;
    if (session->m_bOpen && !session->m_bDraining) step(session);
    AfterOperation(session);
  });
}

// Closes the socket and stops the timers but frees nothing: cancelled timers and cut-off
// operations still have to come back, and AfterOperation reaps the session after the last one. It
// leaves m_nState alone, so callers set it. m_bOpen turns false even when the close reports an
// error.
bool CSlimIODataSocket::CloseSocket(DataSession* session, bool reset) {
  int error = 0;
  bool closed = session->m_Socket.Close(reset, &error);
  session->m_bOpen = false;
  session->m_Deadline.Cancel();
  session->m_IdleTimer.Cancel();
  UncountWithoutId(session);
  if (!closed) {
    WriteServiceLog(kLogCloseSocketError, "CSlimIODataSocket::CloseDataSession", error);
    return false;
  }
  WriteServiceLog(kLogDataSessionClosed, "CSlimIODataSocket::CloseDataSession",
                  LogSessionId(session->m_strSessionId).c_str(), m_nPort);
  return true;
}

// The abrupt end: the connection is reset and unsent bytes are lost. FinishDataSession is the one
// to use when the last bytes must still arrive.
bool CSlimIODataSocket::CloseDataSession(DataSession* session) {
  if (!session->m_bOpen) {
    WriteServiceLog(kLogDataSessionNotOpen, "CSlimIODataSocket::CloseDataSession");
    return false;
  }
  session->m_nState = kSessionClosed;
  return CloseSocket(session, true);
}

// The graceful end, in steps: send what is staged, wait for the send in flight, shut down sending,
// then wait for the peer's close. A second call during the drain does nothing.
void CSlimIODataSocket::FinishDataSession(DataSession* session) {
  if (!session->m_bOpen || session->m_bDraining) return;
  session->m_nState = kSessionClosed;
  // Set before SendStaged, so that the completion of that send goes to OnDrainCompletion, which
  // then begins the drain.
  session->m_bDraining = true;
  // A reply still staged (SUCCESS or FAIL) goes out first.
  if (session->m_bSendIdle && session->m_nStagingLength > 0 && !SendStaged(session)) {
    CloseSocket(session, true);
    return;
  }
  // With a send in flight, the drain begins once it is done.
  if (session->m_bSendIdle) BeginDrain(session);
}

// Call it once no send is in flight. The peer sees the end of the stream after the last byte, and
// the deadline bounds the wait for its own close.
void CSlimIODataSocket::BeginDrain(DataSession* session) {
  session->m_Socket.ShutdownSend();
  ArmDeadline(session, kSessionDrainTimeout);
  // A receive already in flight will report the peer's close; a second one on top of it is not
  // wanted.
  if (session->m_bRecvPosted) return;
  IoBuffer& buffer = session->m_RecvBuffer;
  buffer.done = 0;
  buffer.total = kIoBufferSize;
  buffer.Describe(0, kIoBufferSize);
  if (!PostRecvSchedule(session)) CloseSocket(session, true);
}

// Entry point for each finished receive or send, on the session's loop. It first brings the
// in-flight flags up to date, then chooses by the session's condition: closed, draining, failed or
// ended by the peer, or bytes moved.
void CSlimIODataSocket::OnCompletion(void* key, IoBuffer* buffer, uint64_t /*generation*/, int error,
                                     size_t transferred) {
  auto* session = static_cast<DataSession*>(key);
  session->m_nOutstanding--;
  if (error == 0 && transferred != 0) session->m_tLastMoved = std::chrono::steady_clock::now();
  if (buffer->kind == kIoBufferRecv && session->m_bRecvToFile) {
    // Both flags are cleared before OnFileReceived, so that a receive posted from there can set
    // them again. Errors and a transfer of 0 are passed on to it unfiltered.
    session->m_bRecvPosted = false;
    session->m_bRecvToFile = false;
    if (session->m_bOpen && !session->m_bDraining) OnFileReceived(session, error, transferred);
    AfterOperation(session);
    return;
  }
  if (buffer->kind == kIoBufferRecv) {
    session->m_bRecvPosted = false;
  } else if (error != 0 || transferred == 0) {
    session->m_bSendIdle = true;
    session->m_bSendingFile = false;
  }
  if (!session->m_bOpen) {
    // A completion of an operation cut short by the close.
    session->m_bSendIdle = true;
  } else if (session->m_bDraining) {
    OnDrainCompletion(buffer, session, error, transferred);
  } else if (error != 0 || transferred == 0) {
    if (session->m_nState.load() == kSessionFinished && error == 0) {
      // The peer closed after the end of its transfer.
      FinishDataSession(session);
    } else if (error == 0 && buffer->kind == kIoBufferRecv && HoldAfterPeerClose(session)) {
      // The session stays open for bytes already received; if the grace time runs out, the
      // deadline's callback ends it.
      session->m_bPeerClosed = true;
      ArmDeadline(session, kPeerClosedGrace);
    } else if (session->m_nState.load() != kSessionClosed) {
      OnSessionEnded(session);
      CloseDataSession(session);
    }
  } else {
    buffer->done += static_cast<int32_t>(transferred);
    if (buffer->kind == kIoBufferRecv) {
      // Taken before OnRecv, which may answer the id and change the state; comparing before and
      // after finds the one receive that did so.
      bool waiting_id = session->m_nState.load() == kSessionWaitingId;
      OnRecv(buffer, session);
      // The id has been answered: its deadline and its count no longer
      // apply.
      if (waiting_id && session->m_bOpen && session->m_nState.load() != kSessionWaitingId) {
        session->m_Deadline.Cancel();
        UncountWithoutId(session);
      }
    } else {
      OnSendComplete(buffer, session);
    }
  }
  AfterOperation(session);
}

void CSlimIODataSocket::OnSendComplete(IoBuffer* buffer, DataSession* session) {
  if (session->m_bSendingFile) {
    // However much the kernel took is a whole send: the next one starts
    // where this one ended.
    session->m_bSendingFile = false;
    session->m_nFileBytesSent = static_cast<size_t>(buffer->done);
    buffer->done = 0;
    session->m_bSendIdle = true;
    OnSendDone(session);
    return;
  }
  // The kernel may take only part of a message: with total 1000 and done 600, the next send covers
  // the 400 bytes from offset 600. OnSendDone waits until all are out.
  if (buffer->done < buffer->total) {
    buffer->Describe(buffer->done, buffer->total - buffer->done);
    if (!PostSendSchedule(session)) {
      OnSessionEnded(session);
      CloseDataSession(session);
    }
    return;
  }
  session->m_bSendIdle = true;
  OnSendDone(session);
}

// Handles completions after FinishDataSession. A finished send leads into BeginDrain; a receive
// matters only for showing whether the peer has closed. Failures to post reset the connection,
// since no further completion could be relied on to end it.
void CSlimIODataSocket::OnDrainCompletion(IoBuffer* buffer, DataSession* session, int error,
                                          size_t transferred) {
  if (buffer->kind == kIoBufferSend) {
    if (error == 0 && transferred != 0) {
      buffer->done += static_cast<int32_t>(transferred);
      if (!session->m_bSendingFile && buffer->done < buffer->total) {
        buffer->Describe(buffer->done, buffer->total - buffer->done);
        if (!PostSendSchedule(session)) CloseSocket(session, true);
        return;
      }
      session->m_bSendIdle = true;
      session->m_bSendingFile = false;
      // Called during the drain too, so that the end of the last send is still reported.
      OnSendDone(session);
      BeginDrain(session);
    } else {
      // The last bytes did not get out.
      OnSessionEnded(session);
      CloseSocket(session, true);
    }
    return;
  }
  if (error != 0) {
    CloseSocket(session, true);
  } else if (transferred == 0) {
    // The peer has closed: everything sent has reached it.
    CloseSocket(session, false);
  } else if (session->m_bSendIdle) {
    // Bytes the peer still sends are dropped, so that none is left unread
    // when the socket closes (that would reset the connection).
    buffer->done = 0;
    // Reached only with no send in flight. While one is, no new receive is posted here; BeginDrain
    // posts it when the send is done.
    buffer->Describe(0, kIoBufferSize);
    if (!PostRecvSchedule(session)) CloseSocket(session, true);
  }
}

// Must be the last step of each callback, because it may free the session. It offers an idle
// session its send step, then starts the graceful end of a finished one, then reaps a closed one
// with nothing outstanding.
void CSlimIODataSocket::AfterOperation(DataSession* session) {
  if (session->m_bOpen && !session->m_bDraining && session->m_bSendIdle) {
    int32_t state = session->m_nState.load();
    if (state != kSessionFinished && state != kSessionClosed) OnSendStep(session);
    // The conditions are read again because the send step may have closed the session, posted a
    // send or finished the transfer. With a send in flight, its completion comes back here and
    // finishes then.
    if (session->m_bOpen && session->m_bSendIdle && session->m_nState.load() == kSessionFinished) {
      FinishDataSession(session);
    }
  }
  if (!session->m_bOpen && session->m_nOutstanding.load() == 0) ReapSession(session);
}

void CSlimIODataSocket::ReapSession(DataSession* session) {
  // Declared before the lock and so destroyed after it: the session's destructor runs with
  // m_csSession released.
  std::unique_ptr<DataSession> freed;
  MutexLock lock(&m_csSession);
  // A wake-up counted under this lock keeps the session for its run.
  if (session->m_nOutstanding.load() != 0) return;
  if (session->m_pHold) {
    MutexLock linked(&session->m_pHold->m_csSession);
    // Cleared only if it still points here, since a later HoldSession may have linked the same
    // hold to another session.
    if (session->m_pHold->m_pSession == session) session->m_pHold->m_pSession = nullptr;
  }
  auto it = m_Sessions.find(session);
  if (it == m_Sessions.end()) return;
  freed = std::move(it->second);
  m_Sessions.erase(it);
}

}  // namespace strova
