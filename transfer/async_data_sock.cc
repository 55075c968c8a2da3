#include "transfer/async_data_sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "ftp/client_data.h"
#include "ftp/command_server.h"
#include "ftp/server_settings.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "net/ip_info.h"
#include "net/event_loop.h"
#include "net/fd_watch.h"
#include "net/listen_address.h"
#include "net/loop_timer.h"
#include "net/proxy_header_reader.h"
#include "net/stream_socket.h"
#include "platform/file_system.h"
#include "store/transfer.h"
#include "transfer/data_protocol.h"
#include "transfer/graceful_closer.h"
#include "wire/packet_buffer.h"
#include "transfer/pasv_port_pool.h"
#include "transfer/write_error_log.h"

namespace strova {
namespace {

// File data moves in blocks of this size (large, so that a fast transfer
// costs few system calls per byte); listing bytes in sends of at most
// kMaxLineSend.
constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kMaxLineSend = 30718;
constexpr int kListenBacklog = 5;
// The blocks, or sends of listing bytes, of one turn: a fast transfer takes
// turns with the other channels of its loop.
constexpr int kBlocksPerTurn = 8;
constexpr int kSendsPerTurn = 64;

// SendFileBlock results other than a count.
constexpr long kBlockWouldBlock = -1;
constexpr long kBlockSocketError = -2;
constexpr long kBlockFileError = -3;

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Accept errors that belong to the one connection at the head of the queue,
// which is gone with them: the next one is taken as usual.
bool IsConnectionError(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case ENONET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

}  // namespace

CAsyncDataSock::CAsyncDataSock(CCommandServer* server, CLIENT_DATA* client, int32_t port, EventLoop* loop)
    : m_pServer(server),
      m_pClient(client),
      m_nConnection(client->m_nCommandConnection.load()),
      m_nDataSerial(client->NextDataSerial()),
      m_strPeerAddress(client->PeerAddress()),
      m_nPort(port),
      m_pLoop(loop),
      m_tIdle(std::max(m_pClient->settings().data_idle_seconds.load(), 1)) {}

CAsyncDataSock::~CAsyncDataSock() {
  // A turn that runs now ends first; the callbacks still to come find the
  // channel closed.
  MutexLock lock(&m_pGuard->lock);
  m_pGuard->closed = true;
  m_pHeaderTimer.reset();
  m_pIdleTimer.reset();
  m_pDataWatch.reset();
  m_pListenWatch.reset();
  // A data connection still here carried no transfer to its end.
  m_hDataSocket.CloseReset();
  m_hHeaderSocket.CloseReset();
  m_hListenSocket.Close();
  GetPasvPortPool().ReleasePasvPort(m_nPort);
}

bool CAsyncDataSock::Listen() {
  MutexLock lock(&m_pGuard->lock);
  // The channel listens where the command port does.
  const ListenAddress address = m_pServer != nullptr ? m_pServer->listen_address() : ListenAddress();
  const char* step = "socket";
  m_hListenSocket.Reset(address.Bind(static_cast<uint16_t>(m_nPort), SOCK_NONBLOCK | SOCK_CLOEXEC, &step));
  if (!m_hListenSocket.valid()) {
    const char* what = std::strcmp(step, "bind") == 0 ? "bind" : "socket";
    WriteServiceLog(kLogAsyncDataOpenError, "CAsyncDataSock::OnStartAsyncDataSock", what, errno, m_nPort,
                    m_pClient->LogUserId().c_str(), std::strerror(errno));
    return false;
  }
  if (listen(m_hListenSocket.get(), kListenBacklog) != 0) {
    WriteServiceLog(kLogAsyncDataListenError, "CAsyncDataSock::OnStartAsyncDataSock", errno, m_nPort,
                    m_pClient->LogUserId().c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool CAsyncDataSock::Start() {
  MutexLock lock(&m_pGuard->lock);
  if (m_pLoop == nullptr) {
    WriteServiceLog(kLogAsyncDataNoEventLoop, "CAsyncDataSock::OnStartAsyncDataSock", m_nPort,
                    m_pClient->LogUserId().c_str());
    return false;
  }
  m_pListenWatch = std::make_unique<FdWatch>(m_pLoop);
  m_pDataWatch = std::make_unique<FdWatch>(m_pLoop);
  m_pIdleTimer = std::make_unique<LoopTimer>(m_pLoop);
  m_pHeaderTimer = std::make_unique<LoopTimer>(m_pLoop);
  if (!m_pListenWatch->Attach(m_hListenSocket.get())) {
    WriteServiceLog(kLogAsyncDataWatchError, "CAsyncDataSock::OnStartAsyncDataSock", errno, m_nPort,
                    m_pClient->LogUserId().c_str());
    return false;
  }
  // The first wait, for the client's connection.
  Arm();
  return true;
}

void CAsyncDataSock::AddLine(const LINE_RECORD& line) {
  const int32_t length = std::clamp(line.length, 0, kLineRecordSize);
  MutexLock lock(&m_csReady);
  m_PacketQueue.emplace_back(line.data, static_cast<size_t>(length));
}

bool CAsyncDataSock::IsLineQueueEmpty() const {
  MutexLock lock(&m_csReady);
  return m_PacketQueue.empty();
}

void CAsyncDataSock::StartTransfer(int32_t mode) {
  {
    MutexLock lock(&m_csReady);
    if (m_bHandedOver) {
      WriteServiceLog(kLogTransferAlreadyStarted, "CAsyncDataSock::StartTransfer", m_pClient->LogUserId().c_str(),
                      TransferModeName(mode));
      return;
    }
    m_bHandedOver = true;
    // The mode is set with the ready flag, as the loop reads it then.
    m_nMode = mode;
    m_bReady = true;
  }
  // The transfer starts at once when its connection is there: a small one
  // ends here, without a turn of the loop. What the socket does not take
  // yet goes on in the channel's turns.
  MutexLock lock(&m_pGuard->lock);
  if (m_pLoop == nullptr) return;
  TakeTransfer();
  RunTransfer();
  if (!m_bTransferEnded) Wake();
}

void CAsyncDataSock::LogClose(const std::string& user_id) const {
  WriteServiceLog(kLogAsyncDataClosed, "CLIENT_DATA::OnCloseDataConnection", user_id.c_str(),
                  TransferModeName(m_nMode.load()), m_nPort);
}

void CAsyncDataSock::Wake() {
  if (m_pLoop == nullptr) return;
  auto wake = Guarded(&CAsyncDataSock::OnWake);
  m_pLoop->Post([wake] { wake(false); });
}

std::function<void(bool)> CAsyncDataSock::Guarded(void (CAsyncDataSock::*handler)(bool cancelled)) {
  return [this, guard = m_pGuard, handler](bool cancelled) {
    MutexLock lock(&guard->lock);
    if (!guard->closed) (this->*handler)(cancelled);
  };
}

void CAsyncDataSock::OnWake(bool /*cancelled*/) { Step(); }

void CAsyncDataSock::OnListenReady(bool cancelled) {
  m_bListenWaiting = false;
  if (!cancelled && m_hListenSocket.valid()) OnAccept();
  Step();
}

void CAsyncDataSock::OnReadReady(bool cancelled) {
  m_bReadWaiting = false;
  if (!cancelled && m_hDataSocket.valid()) OnDataReadable();
  if (!cancelled && m_hHeaderSocket.valid()) OnHeaderReadable(false);
  Step();
}

void CAsyncDataSock::OnWriteReady(bool cancelled) {
  m_bWriteWaiting = false;
  if (!cancelled && m_hDataSocket.valid()) m_bSend = true;
  Step();
}

void CAsyncDataSock::OnIdleTimer(bool cancelled) {
  m_bIdleWaiting = false;
  if (cancelled) return;
  CloseIfIdle();
  Step();
}

void CAsyncDataSock::OnHeaderTimer(bool cancelled) {
  // A wait of an earlier connection's header may end after this one's began.
  if (cancelled || !m_hHeaderSocket.valid() || std::chrono::steady_clock::now() < m_tHeaderDeadline) return;
  OnHeaderReadable(true);
  Step();
}

void CAsyncDataSock::Step() {
  TakeTransfer();
  RunTransfer();
  Arm();
}

void CAsyncDataSock::Arm() {
  // The next connection waits while a trusted proxy sends a header.
  if (m_hHeaderSocket.valid()) {
    if (!m_bReadWaiting) {
      m_bReadWaiting = true;
      m_pDataWatch->WaitReadable(Guarded(&CAsyncDataSock::OnReadReady));
    }
    return;
  }
  if (m_hListenSocket.valid() && !m_bListenWaiting) {
    m_bListenWaiting = true;
    m_pListenWatch->WaitReadable(Guarded(&CAsyncDataSock::OnListenReady));
  }
  if (!m_hDataSocket.valid()) return;
  const short events = DataEvents();
  if ((events & POLLIN) != 0 && !m_bReadWaiting) {
    m_bReadWaiting = true;
    m_pDataWatch->WaitReadable(Guarded(&CAsyncDataSock::OnReadReady));
  }
  if ((events & POLLOUT) != 0 && !m_bWriteWaiting) {
    m_bWriteWaiting = true;
    m_pDataWatch->WaitWritable(Guarded(&CAsyncDataSock::OnWriteReady));
  }
  if (!m_bIdleWaiting) {
    m_bIdleWaiting = true;
    m_pIdleTimer->Start(IdleWait(), Guarded(&CAsyncDataSock::OnIdleTimer));
  }
}

ScopedFd CAsyncDataSock::TakeDataSocket() {
  m_pDataWatch->Detach();
  return std::move(m_hDataSocket);
}

void CAsyncDataSock::TakeTransfer() {
  if (m_bTransferRunning || m_bTransferEnded) return;
  {
    MutexLock lock(&m_csReady);
    if (!m_bReady) return;
  }
  m_bTransferRunning = true;
  m_bSendPending = m_nMode.load() != TRANSFERMODE_RECEIVE;
  m_bDataIdle = false;
  m_bEncoded = !m_pClient->settings().IsPlainMode();
}

short CAsyncDataSock::DataEvents() const {
  // Before its transfer the connection is watched only to learn that it acts
  // early (upload bytes, or its end).
  if (!m_bTransferRunning) return m_bDataIdle ? 0 : POLLIN;
  switch (m_nMode.load()) {
    case TRANSFERMODE_RECEIVE:
      return POLLIN;
    case TRANSFERMODE_LIST:
    case TRANSFERMODE_SEND:
      // Reading shows a client that went away while the channel waits.
      return static_cast<short>(POLLIN | (m_bSend ? 0 : POLLOUT));
    default:
      return 0;
  }
}

void CAsyncDataSock::OnAccept() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    int fd = accept4(m_hListenSocket.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (IsWouldBlock(errno)) return;
      if (IsConnectionError(errno)) continue;
      // Out of descriptors or memory, or worse: the listener would report
      // the same connection again at once, so the channel stops listening.
      WriteServiceLog(kLogAsyncDataAcceptError, "CAsyncDataSock::OnAccept", errno, m_nPort,
                      m_pClient->LogUserId().c_str());
      m_pListenWatch->Detach();
      m_hListenSocket.Close();
      return;
    }
    ScopedFd connection(fd);
    const std::string text = AddressText(reinterpret_cast<const sockaddr*>(&peer));
    // A trusted proxy names the member first, in the channel's turns.
    if (m_pServer != nullptr && m_pServer->trusted_proxies().Contains(text)) {
      if (!WatchConnection(&connection)) continue;
      m_hHeaderSocket = std::move(connection);
      m_strProxyAddress = text;
      m_strHeaderBytes.clear();
      m_tHeaderDeadline = std::chrono::steady_clock::now() + kProxyHeaderTimeout;
      m_pHeaderTimer->Start(kProxyHeaderTimeout + std::chrono::milliseconds(1),
                            Guarded(&CAsyncDataSock::OnHeaderTimer));
      // The header may be there already.
      OnHeaderReadable(false);
      return;
    }
    if (TakeConnection(std::move(connection), text)) return;
  }
}

void CAsyncDataSock::OnHeaderReadable(bool timed_out) {
  ProxyHeaderResult header = ReadProxyHeaderStep(m_hHeaderSocket.get(), &m_strHeaderBytes);
  if (header.status == ProxyParse::kIncomplete) {
    if (!timed_out) return;
    header.status = ProxyParse::kInvalid;
    header.error = "no PROXY header in time";
  }
  m_pHeaderTimer->Cancel();
  m_pDataWatch->Detach();
  ScopedFd connection = std::move(m_hHeaderSocket);
  m_strHeaderBytes.clear();
  if (header.status != ProxyParse::kComplete) {
    LogBadProxyHeader(m_strProxyAddress, header.error);
    connection.CloseReset();
    return;
  }
  TakeConnection(std::move(connection), header.header.local ? m_strProxyAddress : header.header.source_address);
}

bool CAsyncDataSock::TakeConnection(ScopedFd connection, const std::string& text) {
  const char* address = text.c_str();
  if (m_pClient->settings().IsDataPeerChecked() && m_strPeerAddress != text) {
    LogRefused(address);
    connection.CloseReset();
    return false;
  }
  WriteServiceLog(kLogAsyncDataAccepted, m_pClient->LogUserId().c_str(), address, m_nPort);
  if (!WatchConnection(&connection)) return false;
  m_hDataSocket = std::move(connection);
  NoteMoved();
  m_bSend = true;
  // A channel takes one connection: the system refuses later ones.
  m_pListenWatch->Detach();
  m_hListenSocket.Close();
  return true;
}

bool CAsyncDataSock::WatchConnection(ScopedFd* connection) {
  if (m_pDataWatch->Attach(connection->get())) return true;
  WriteServiceLog(kLogAsyncDataWatchError, "CAsyncDataSock::OnAccept", errno, m_nPort, m_pClient->LogUserId().c_str());
  connection->CloseReset();
  return false;
}

void CAsyncDataSock::LogRefused(const char* address) {
  // A flood of strangers writes a line a second, not one each.
  ++m_nRefusedSinceLog;
  auto now = std::chrono::steady_clock::now();
  if (now - m_tLastRefusalLog < std::chrono::seconds(1)) return;
  WriteServiceLog(kLogAsyncDataRefused, "CAsyncDataSock::OnAccept", m_pClient->LogUserId().c_str(), address,
                  m_strPeerAddress.c_str(), m_nPort, m_nRefusedSinceLog);
  m_tLastRefusalLog = now;
  m_nRefusedSinceLog = 0;
}

void CAsyncDataSock::LogBadProxyHeader(const std::string& proxy, const char* error) {
  ++m_nRefusedSinceLog;
  auto now = std::chrono::steady_clock::now();
  if (now - m_tLastRefusalLog < std::chrono::seconds(1)) return;
  WriteServiceLog(kLogAsyncDataProxyClosed, "CAsyncDataSock::OnAccept", proxy.c_str(), error,
                  m_pClient->LogUserId().c_str(), m_nPort, m_nRefusedSinceLog);
  m_tLastRefusalLog = now;
  m_nRefusedSinceLog = 0;
}

void CAsyncDataSock::OnDataReadable() {
  if (!m_bTransferRunning) {
    // The connection acts before the command side has handed its transfer
    // over; that may be moments away. It is left alone until the transfer
    // comes and wakes the channel.
    m_bDataIdle = true;
    return;
  }
  switch (m_nMode.load()) {
    case TRANSFERMODE_RECEIVE:
      OnReceive();
      return;
    case TRANSFERMODE_LIST:
    case TRANSFERMODE_SEND: {
      int error = 0;
      if (DrainPeer(&error)) return;
      if (error != 0) {
        OnNetError(error);
        return;
      }
      WriteServiceLog(kLogClientClosedDataConnection, "CAsyncDataSock::OnDataReadable", m_pClient->LogUserId().c_str(),
                      m_pClient->m_nIndex.load(), TransferModeName(m_nMode.load()));
      AbortTransfer(LOCALCMD_DATA_FAILED);
      return;
    }
    default:
      m_bDataIdle = true;
      return;
  }
}

bool CAsyncDataSock::DrainPeer(int* error) {
  char scratch[4096];
  // Bounded, so that a peer that keeps sending cannot hold the transfer up.
  for (int round = 0; round < 64; ++round) {
    ssize_t got = recv(m_hDataSocket.get(), scratch, sizeof scratch, 0);
    if (got > 0) {
      NoteMoved();
      continue;
    }
    if (got == 0) {
      *error = 0;
      return false;
    }
    if (errno == EINTR) continue;
    if (IsWouldBlock(errno)) return true;
    *error = errno;
    return false;
  }
  return true;
}

void CAsyncDataSock::RunTransfer() {
  if (!m_bTransferRunning || !m_bSendPending || !m_hDataSocket.valid() || !m_bSend) return;
  switch (OnSend()) {
    case StepResult::kWouldBlock:
      m_bSend = false;
      return;
    case StepResult::kYield:
      Wake();
      return;
    case StepResult::kDone:
      m_bSendPending = false;
      return;
  }
}

CAsyncDataSock::StepResult CAsyncDataSock::OnSend() {
  switch (m_nMode.load()) {
    case TRANSFERMODE_LIST:
      return SendLines();
    case TRANSFERMODE_SEND:
      return SendFile();
    default:
      WriteServiceLog(kLogSendNoStep);
      return StepResult::kDone;
  }
}

CAsyncDataSock::StepResult CAsyncDataSock::SendLines() {
  const int fd = m_hDataSocket.get();
  {
    MutexLock lock(&m_csReady);
    for (int sends = 0;; ++sends) {
      if (sends == kSendsPerTurn) return StepResult::kYield;
      if (m_nBatchSent == m_nBatchUsed) {
        // Several lines to a send, each with its header in encoded mode:
        // the bytes on the wire are those of one send per line.
        if (m_strLineBatch.empty()) m_strLineBatch.resize(kMaxLineSend);
        m_nBatchUsed = 0;
        m_nBatchSent = 0;
        while (m_nCurrentLine < m_PacketQueue.size()) {
          const std::string& line = m_PacketQueue[m_nCurrentLine];
          if (!PackListingLine(line.data(), line.size(), m_bEncoded, m_strLineBatch.data(), kMaxLineSend,
                               &m_nBatchUsed)) {
            break;
          }
          ++m_nCurrentLine;
        }
        if (m_nBatchUsed == 0) break;
      }
      ssize_t sent = send(fd, m_strLineBatch.data() + m_nBatchSent, m_nBatchUsed - m_nBatchSent, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        // Bytes already sent stay sent: the next writability goes on from here.
        if (NetErrorCheck("CAsyncDataSock::NetErrorCheck", errno)) return StepResult::kWouldBlock;
        m_PacketQueue.clear();
        return StepResult::kDone;
      }
      m_nBatchSent += static_cast<size_t>(sent);
      if (sent > 0) NoteMoved();
    }
    m_PacketQueue.clear();
    m_nCurrentLine = 0;
    m_bReady = false;
    m_nMode = 0;
  }
  FinishTransfer(LOCALCMD_LIST_DONE);
  return StepResult::kDone;
}

CAsyncDataSock::StepResult CAsyncDataSock::SendFile() {
  Transfer* transfer = m_pClient->transfer();
  for (int blocks = 0;; ++blocks) {
    if (blocks == kBlocksPerTurn) return StepResult::kYield;
    {
      Transfer::Lock files(transfer);
      File* file = files.file();
      if (file == nullptr) {
        // Closed under the transfer: the client has gone.
        AbortTransfer(LOCALCMD_DATA_FAILED);
        return StepResult::kDone;
      }
      const uint64_t total = files.size();
      const uint64_t position = files.position();
      if (m_bEncoded && files.header() == Transfer::Header::kPending) {
        if (m_nHeaderDone == 0) {
          WriteLengthHeader(m_Header, total > position ? total - position : 0);
        }
        ssize_t sent = send(m_hDataSocket.get(), m_Header + m_nHeaderDone,
                            kPacketHeaderSize - m_nHeaderDone, MSG_NOSIGNAL);
        if (sent < 0) {
          if (errno == EINTR) continue;
          return NetErrorCheck("CAsyncDataSock::OnSend", errno) ? StepResult::kWouldBlock
                                                                : StepResult::kDone;
        }
        m_nHeaderDone += static_cast<uint32_t>(sent);
        if (sent > 0) NoteMoved();
        if (m_nHeaderDone == kPacketHeaderSize) files.set_header(Transfer::Header::kDone);
        continue;
      }
      if (position >= total) {
        files.Close();
        {
          MutexLock ready(&m_csReady);
          m_bReady = false;
          m_nMode = 0;
        }
        FinishTransfer(LOCALCMD_TRANSFER_DONE);
        return StepResult::kDone;
      }
      int error = 0;
      long sent = SendFileBlock(file, position, std::min<uint64_t>(kBlockSize, total - position),
                                &error);
      if (sent == kBlockWouldBlock) return StepResult::kWouldBlock;
      if (sent == kBlockSocketError) {
        NetErrorCheck("CAsyncDataSock::OnSend", error);
        return StepResult::kDone;
      }
      if (sent == 0 || sent == kBlockFileError) {
        // The file shrank (or cannot be read) below its size: what is
        // missing can never be sent.
        WriteServiceLog(kLogFileEndedEarly, "CAsyncDataSock::OnSend", static_cast<unsigned long long>(position),
                        static_cast<unsigned long long>(total), error, m_pClient->LogUserId().c_str());
        files.Close();
        AbortTransfer(LOCALCMD_TRANSFER_ABORTED);
        return StepResult::kDone;
      }
      files.Advance(static_cast<uint64_t>(sent));
      NoteMoved();
    }
  }
}

// Sends at most n bytes from position and returns the count, 0 at the end of the file, or a
// negative kBlock result. sendfile comes first, as it avoids a copy through this process. *error
// is set for file and socket errors but not for a would-block.
long CAsyncDataSock::SendFileBlock(File* file, uint64_t position, size_t n, int* error) {
  const int socket_fd = m_hDataSocket.get();
  if (m_bUseSendfile && file->NativeHandle() >= 0) {
    for (;;) {
      off_t offset = static_cast<off_t>(position);
      ssize_t sent = sendfile(socket_fd, file->NativeHandle(), &offset, n);
      if (sent >= 0) return sent;
      if (errno == EINTR) continue;
      if (IsWouldBlock(errno)) return kBlockWouldBlock;
      break;
    }
    // Not possible for this file or socket: read and send from here on (a
    // broken connection shows again when sending).
    m_bUseSendfile = false;
  }
  if (!m_pBuffer) m_pBuffer = std::make_unique<char[]>(kBlockSize);
  size_t got = 0;
  // sendfile with an offset of its own does not move the file's position, so it has to be set
  // before each read.
  int err = file->Seek(position);
  if (err == kFsSuccess) err = file->Read(m_pBuffer.get(), n, &got);
  if (err != kFsSuccess) {
    *error = err;
    return kBlockFileError;
  }
  if (got == 0) return 0;
  // A partial send leaves the rest to be read again from the new position.
  for (;;) {
    ssize_t sent = send(socket_fd, m_pBuffer.get(), got, MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (IsWouldBlock(errno)) return kBlockWouldBlock;
    *error = errno;
    return kBlockSocketError;
  }
}

void CAsyncDataSock::OnReceive() {
  Transfer* transfer = m_pClient->transfer();
  const int fd = m_hDataSocket.get();
  if (!m_pBuffer) m_pBuffer = std::make_unique<char[]>(kBlockSize);
  // What is left after the turn's blocks is read in the next turn, which the
  // readable socket starts at once.
  for (int blocks = 0; blocks < kBlocksPerTurn; ++blocks) {
    if (m_bEncoded && m_nHeaderDone < kPacketHeaderSize) {
      ssize_t got = recv(fd, m_Header + m_nHeaderDone, kPacketHeaderSize - m_nHeaderDone, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (IsWouldBlock(errno)) return;
        LogRecvError(errno);
        AbortUpload(LOCALCMD_TRANSFER_ABORTED);
        return;
      }
      if (got == 0) {
        WriteServiceLog(kLogUploadHeaderMissing, "CAsyncDataSock::OnReceive", m_nHeaderDone,
                        m_pClient->LogUserId().c_str());
        AbortUpload(LOCALCMD_FILE_NOT_ACCESSIBLE);
        return;
      }
      m_nHeaderDone += static_cast<uint32_t>(got);
      NoteMoved();
      if (m_nHeaderDone < kPacketHeaderSize) continue;
      const uint64_t length = ReadLengthHeader(m_Header);
      Transfer::Lock files(transfer);
      // The upload goes on from the prepared size (0, or the size an append
      // starts from) for the announced length.
      if (StartAnnouncedUpload(&files, length) != UploadStart::kStarted) {
        AbortUpload(LOCALCMD_FILE_NOT_ACCESSIBLE);
        return;
      }
      if (length == 0) {
        FinishUpload();
        return;
      }
      continue;
    }
    size_t want = kBlockSize;
    {
      Transfer::Lock files(transfer);
      if (!m_bEncoded && !m_bUploadBegun) {
        // Plain mode has no header: the upload starts with its connection's
        // first bytes or end.
        if (files.file() == nullptr || files.BeginUpload() != kFsSuccess) {
          AbortUpload(LOCALCMD_FILE_NOT_ACCESSIBLE);
          return;
        }
        m_bUploadBegun = true;
      }
      // An encoded upload never takes more than it announced.
      if (m_bEncoded) want = std::min<uint64_t>(want, files.remaining());
    }
    int file_error = 0;
    ssize_t got = ReceiveIntoFile(fd, want, transfer, &file_error);
    if (file_error != 0) {
      LogUploadWriteError("CAsyncDataSock::OnReceive", m_pClient->LogUserId(),
                          Transfer::Lock(transfer).path(), file_error);
      AbortUpload(LOCALCMD_FILE_NOT_ACCESSIBLE);
      return;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      if (IsWouldBlock(errno)) return;
      LogRecvError(errno);
      AbortUpload(LOCALCMD_TRANSFER_ABORTED);
      return;
    }
    if (got == 0) {
      // Plain mode ends with the client's close; an encoded upload that ends
      // so has not arrived whole.
      if (!m_bEncoded) {
        FinishUpload();
        return;
      }
      const Transfer::Progress progress = transfer->Shown();
      WriteServiceLog(kLogDataConnectionClosedEarly, "CAsyncDataSock::OnReceive", m_pClient->LogUserId().c_str(),
                      static_cast<unsigned long long>(progress.position),
                      static_cast<unsigned long long>(progress.size));
      AbortUpload(LOCALCMD_TRANSFER_ABORTED);
      return;
    }
    NoteMoved();
    Transfer::Lock files(transfer);
    files.Advance(static_cast<uint64_t>(got));
    if (m_bEncoded && files.remaining() == 0) {
      FinishUpload();
      return;
    }
  }
}

ssize_t CAsyncDataSock::ReceiveIntoFile(int fd, size_t want, Transfer* transfer, int* file_error) {
  int file_fd;
  {
    Transfer::Lock files(transfer);
    file_fd = files.file() == nullptr ? -1 : files.file()->NativeHandle();
  }
  if (file_fd >= 0 && m_Pipe.Open()) {
    // Socket to pipe to file inside the kernel: no copy through user space.
    ssize_t got = splice(fd, nullptr, m_Pipe.write_fd(), nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (got <= 0) return got;
    Transfer::Lock files(transfer);
    if (files.file() == nullptr || files.file()->NativeHandle() != file_fd) {
      *file_error = EBADF;
      return -1;
    }
    for (ssize_t moved = 0; moved < got;) {
      // The file's own position moves, as with a write.
      ssize_t n = splice(m_Pipe.read_fd(), nullptr, file_fd, nullptr, static_cast<size_t>(got - moved), SPLICE_F_MOVE);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *file_error = n < 0 ? errno : EIO;
        return -1;
      }
      moved += n;
    }
    return got;
  }
  ssize_t got = recv(fd, m_pBuffer.get(), want, 0);
  if (got <= 0) return got;
  Transfer::Lock files(transfer);
  if (files.file() == nullptr) {
    *file_error = EBADF;
    return -1;
  }
  if (files.file()->Write(m_pBuffer.get(), static_cast<size_t>(got)) != kFsSuccess) {
    *file_error = errno != 0 ? errno : EIO;
    return -1;
  }
  return got;
}

void CAsyncDataSock::LogRecvError(int error) {
  WriteServiceLog(kLogDataSocketRecvError, "CAsyncDataSock::OnReceive", m_pClient->LogUserId().c_str(),
                  m_pClient->m_nIndex.load(), error);
}

bool CAsyncDataSock::NetErrorCheck(const char* where, int error) {
  if (IsWouldBlock(error)) return true;
  OnNetError(error);
  WriteServiceLog(kLogDataSocketSendError, where, m_pClient->LogUserId().c_str(), m_pClient->m_nIndex.load(), error);
  return false;
}

void CAsyncDataSock::OnNetError(int error) {
  WriteServiceLog(kLogDataNetError, "CAsyncDataSock::OnNetError", m_pClient->LogUserId().c_str(),
                  m_pClient->m_nIndex.load(), error);
  AbortTransfer(LOCALCMD_DATA_FAILED);
}

void CAsyncDataSock::FinishTransfer(int32_t result) {
  GetGracefulCloser().Close(TakeDataSocket());
  m_bTransferRunning = false;
  m_bTransferEnded = true;
  Post(result);
}

void CAsyncDataSock::AbortTransfer(int32_t result) {
  TakeDataSocket().CloseReset();
  m_bTransferRunning = false;
  m_bTransferEnded = true;
  Post(result);
}

void CAsyncDataSock::FinishUpload() {
  int err;
  {
    // The whole upload replaces its target before the transfer is reported.
    Transfer::Lock files(m_pClient->transfer());
    err = files.CompleteUpload();
    files.Close();
  }
  FinishTransfer(err == kFsSuccess ? LOCALCMD_TRANSFER_DONE : LOCALCMD_FILE_NOT_ACCESSIBLE);
}

void CAsyncDataSock::AbortUpload(int32_t result) {
  m_pClient->transfer()->Close();
  AbortTransfer(result);
}

std::chrono::milliseconds CAsyncDataSock::IdleWait() const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_tLastMoved + m_tIdle -
                                                                    std::chrono::steady_clock::now());
  // Rounded up, so that the wait does not end just short of the time.
  return left.count() <= 0 ? std::chrono::milliseconds(0) : left + std::chrono::milliseconds(1);
}

void CAsyncDataSock::CloseIfIdle() {
  if (!m_hDataSocket.valid() || std::chrono::steady_clock::now() - m_tLastMoved < m_tIdle) return;
  WriteServiceLog(kLogAsyncDataIdle, "CAsyncDataSock::CloseIfIdle", static_cast<long long>(m_tIdle.count()),
                  m_pClient->LogUserId().c_str(), m_nPort);
  if (m_bTransferRunning) {
    if (m_nMode.load() == TRANSFERMODE_RECEIVE) {
      AbortUpload(LOCALCMD_TRANSFER_ABORTED);
    } else {
      AbortTransfer(LOCALCMD_TRANSFER_ABORTED);
    }
    return;
  }
  // No transfer has reached the connection: the data path ends, with the
  // abort reply if one was handed over meanwhile.
  TakeDataSocket().CloseReset();
  m_bTransferEnded = true;
  Post(LOCALCMD_CLOSE_DATA);
}

void CAsyncDataSock::Post(int32_t result) {
  if (m_pServer != nullptr) m_pServer->PostLocalCommand(m_pClient, m_nConnection, result, m_nDataSerial);
}

std::unique_ptr<CAsyncDataSock> StartAsyncDataSock(CLIENT_DATA* client, int32_t port, CCommandServer* server,
                                                   EventLoop* loop) {
  if (client == nullptr) return nullptr;
  auto channel = std::make_unique<CAsyncDataSock>(server, client, port, loop);
  if (!channel->Listen() || !channel->Start()) return nullptr;
  return channel;
}

}  // namespace strova
