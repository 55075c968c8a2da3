#include "transfer/data_server.h"

#include <cerrno>
#include <cstring>

#include "ftp/client_data.h"
#include "ftp/command_server.h"
#include "ftp/data_server_path.h"
#include "ftp/session_hold.h"
#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "platform/text.h"
#include "store/transfer.h"
#include "wire/cipher_process.h"
#include "transfer/data_protocol.h"
#include "transfer/session_client.h"
#include "transfer/write_error_log.h"

namespace strova {
namespace {

constexpr char kOnRecvSessionID[] = "CDataServer::OnRecvSessionID";
constexpr char kOnRecvData[] = "CDataServer::OnRecvData";

// The descriptor of the client's transfer file as the session holds it (see
// DataSession::m_pTransferFile), or -1 when the file has none.
int TransferFileOf(DataSession* session, Transfer::Lock* files) {
  if (!session->m_pTransferFile) session->m_pTransferFile = files->shared_file();
  return session->m_pTransferFile ? session->m_pTransferFile->NativeHandle() : -1;
}

// The most one sendfile step is asked to move. On loopback the kernel can
// take hundreds of megabytes in one call, so the step is bounded: the other
// sessions of the loop get their turn between steps. A step that leaves the
// socket room lets the next, tried at once, go on without waiting: 1 MiB
// steps moved a download 15 to 20 % faster, for less CPU per MB, than 8 MiB
// steps that fill the socket and then wait for it to drain.
constexpr size_t kSendFileChunk = 1 << 20;

// Points buffer (of capacity bytes) at a fresh receive of `count` bytes, at
// most its capacity.
void ExpectBytes(IoBuffer* buffer, int32_t capacity, uint64_t count) {
  int32_t n = count > static_cast<uint64_t>(capacity) ? capacity : static_cast<int32_t>(count);
  buffer->done = 0;
  buffer->total = n;
  buffer->Describe(0, n);
}

// The hold a session's claim gave it: the command server's, which this
// server alone hands to its sessions (HoldSession in OnRecvSessionID).
const SessionHold* HoldOf(const DataSession* session) {
  return static_cast<const SessionHold*>(session->m_pHold.get());
}

}  // namespace

CDataServer::CDataServer(CCommandServer* server) : m_pCommandServer(server) {}

CDataServer::~CDataServer() { CloseServer(); }

bool CDataServer::StartServer(int32_t port, int32_t max_sessions, int32_t packet_threads) {
  if (!CSlimIODataSocket::StartServer(port, max_sessions, packet_threads)) return false;
  WriteServiceLog(kLogServerPorts, "CDataServer::StartServer", this->port(), max_sessions, packet_thread_count());
  return true;
}

void CDataServer::OnRecv(IoBuffer* buffer, DataSession* session) {
  if (session->m_nState.load() == kSessionWaitingId && OnRecvSessionID(buffer, session) == 0) return;
  int32_t state = session->m_nState.load();
  if (state == kSessionAccepted || state == kSessionTransfer) OnRecvData(buffer, session);
}

int CDataServer::OnRecvSessionID(IoBuffer* buffer, DataSession* session) {
  if (buffer->done < buffer->total) {
    buffer->Describe(buffer->done, buffer->total - buffer->done);
    if (!PostRecvSchedule(session)) {
      CloseDataSession(session);
      WriteServiceLog(kLogSessionIdRecvError1, kOnRecvSessionID);
    }
    return 0;
  }
  if (buffer->total == kLengthFieldSize) {
    uint64_t length = ReadLengthHeader(buffer->data);
    if (length > static_cast<uint64_t>(kMaxFramePayload)) {
      // No session id is that long: the message is not one.
      session->m_nState = kSessionRejected;
      SendText(session, m_pCommandServer->FormatReply("FAIL"));
      WriteServiceLog(kLogSessionIdDecodeError, kOnRecvSessionID);
      return 0;
    }
    buffer->total = kLengthFieldSize + static_cast<int32_t>(length);
    if (buffer->done < buffer->total) {
      buffer->Describe(buffer->done, buffer->total - buffer->done);
      if (!PostRecvSchedule(session)) {
        CloseDataSession(session);
        WriteServiceLog(kLogSessionIdRecvError2, kOnRecvSessionID);
      }
      return 0;
    }
  }
  // The message is complete: its payload is the session id's token.
  std::string token(buffer->data + kLengthFieldSize, static_cast<size_t>(buffer->total - kLengthFieldSize));
  token.resize(std::strlen(token.c_str()));
  if (!IsValidUtf8(token)) {
    session->m_nState = kSessionRejected;
    SendText(session, m_pCommandServer->FormatReply("FAIL"));
    WriteServiceLog(kLogSessionIdDecodeError, kOnRecvSessionID);
    return 0;
  }
  CCipherProcess* cipher = CCipherProcess::GetInstance();
  std::string id = cipher == nullptr ? std::string() : cipher->DecodeText(token);
  CCommandServer::SessionClaim claim;
  if (!id.empty()) claim = m_pCommandServer->ClaimSessionId(id, session->m_strPeerAddress, session->m_nPeerPort);
  switch (claim.result) {
    case CCommandServer::SessionClaim::kClaimed:
      break;
    case CCommandServer::SessionClaim::kUnknown:
      WriteServiceLog(kLogSessionIdNotFound, kOnRecvSessionID, LogSessionId(id.empty() ? token : id).c_str());
      break;
    case CCommandServer::SessionClaim::kTaken:
      // The id is on the wire in plain mode, and its token is the same for
      // every use in encoded mode: a copy must not take over the transfer.
      WriteServiceLog(kLogSessionIdInUse, kOnRecvSessionID, LogSessionId(id).c_str(), claim.user_id.c_str(),
                      session->m_strPeerAddress.c_str(), static_cast<unsigned>(session->m_nPeerPort),
                      claim.owner.c_str(), port());
      break;
    case CCommandServer::SessionClaim::kWrongPeer:
      WriteServiceLog(kLogDataConnectionRefused, kOnRecvSessionID, claim.user_id.c_str(),
                      session->m_strPeerAddress.c_str(), claim.command_address.c_str(), port());
      break;
  }
  if (claim.result != CCommandServer::SessionClaim::kClaimed) {
    session->m_nState = kSessionRejected;
    SendText(session, m_pCommandServer->FormatReply("FAIL"));
    return 0;
  }
  HoldSession(session, id, std::move(claim.hold));
  session->m_nState = kSessionAccepted;
  SendText(session, m_pCommandServer->FormatReply("SUCCESS"));
  WriteServiceLog(kLogSessionIdAccepted, kOnRecvSessionID, LogSessionId(id).c_str());
  // Bytes behind the id message (an upload's start) stay for OnRecvData.
  int32_t rest = buffer->done - buffer->total;
  std::memmove(buffer->data, buffer->data + buffer->total, static_cast<size_t>(rest));
  buffer->done = rest;
  buffer->total = kLengthFieldSize;
  return 1;
}

void CDataServer::OnRecvData(IoBuffer* buffer, DataSession* session) {
  SessionClient client(HoldOf(session));
  if (!client) {
    // The client's data session was reset or the client has gone.
    CloseDataSession(session);
    return;
  }
  int32_t mode = client.path()->TransferMode();
  if (mode != TRANSFERMODE_RECEIVE) {
    ReadAhead(buffer, session, mode);
    return;
  }
  session->m_bEarlyBytes = false;
  if (buffer->done < buffer->total) {
    buffer->Describe(buffer->done, buffer->total - buffer->done);
    if (!PostRecvSchedule(session, buffer)) {
      WriteServiceLog(kLogUploadRecvError1, kOnRecvData);
      EndTransfer(session, &client, LOCALCMD_TRANSFER_ABORTED, true);
    }
    return;
  }
  Transfer::Lock* files = client.transfer();
  if (files->file() == nullptr) {
    WriteServiceLog(kLogUploadNoFile, kOnRecvData);
    EndTransfer(session, &client, LOCALCMD_FILE_NOT_ACCESSIBLE, true);
    return;
  }
  const char* data = buffer->data;
  uint64_t n = static_cast<uint64_t>(buffer->done);
  if (files->header() == Transfer::Header::kPending) {
    // The first block: the header with the byte count, then the data. The
    // upload goes on from the prepared size: 0 for STOR, the existing size
    // for APPE.
    uint64_t announced = ReadLengthHeader(buffer->data);
    data += kLengthFieldSize;
    n -= kLengthFieldSize;
    if (n > announced) n = announced;
    const UploadStart start = StartAnnouncedUpload(files, announced);
    if (start != UploadStart::kStarted) {
      if (start == UploadStart::kCannotBegin) {
        WriteServiceLog(kLogUploadNotBegun, kOnRecvData);
      }
      EndTransfer(session, &client, LOCALCMD_FILE_NOT_ACCESSIBLE, true);
      return;
    }
  } else {
    if (n > files->remaining()) n = files->remaining();
  }
  files->Advance(n);
  if (n != 0 && files->file()->Write(data, static_cast<size_t>(n)) != kFsSuccess) {
    // A failed write (a full disk) ends the upload; nothing of it is
    // reported as complete.
    LogUploadWriteError(kOnRecvData, client.client()->LogUserId(), files->path(), errno);
    EndTransfer(session, &client, LOCALCMD_FILE_NOT_ACCESSIBLE, true);
    return;
  }
  if (files->remaining() == 0) {
    EndUpload(session, &client);
    return;
  }
  // Every receive asks for exactly the bytes still missing, so nothing past
  // the upload's end is read. The bulk of an upload moves from the socket
  // to the file inside the kernel when the file has a descriptor, else
  // through the large buffer, a megabyte to a write.
  int fd = TransferFileOf(session, files);
  if (fd >= 0) {
    uint64_t remaining = files->remaining();
    size_t count = remaining < static_cast<uint64_t>(kBulkRecvSize) ? static_cast<size_t>(remaining) : kBulkRecvSize;
    if (!PostRecvToFileSchedule(session, fd, files->position(), count)) {
      EndTransfer(session, &client, LOCALCMD_TRANSFER_ABORTED, true);
    }
    return;
  }
  IoBuffer* bulk = BulkRecvBuffer(session);
  ExpectBytes(bulk, kBulkRecvSize, files->remaining());
  if (!PostRecvSchedule(session, bulk)) {
    WriteServiceLog(kLogUploadRecvError2, kOnRecvData);
    EndTransfer(session, &client, LOCALCMD_TRANSFER_ABORTED, true);
  }
}

void CDataServer::OnFileReceived(DataSession* session, int error, size_t bytes) {
  SessionClient client(HoldOf(session));
  if (!client) {
    CloseDataSession(session);
    return;
  }
  if (IsFileWriteError(error)) {
    LogUploadWriteError(kOnRecvData, client.client()->LogUserId(), client.transfer()->path(),
                        FileWriteErrno(error));
    EndTransfer(session, &client, LOCALCMD_FILE_NOT_ACCESSIBLE, true);
    return;
  }
  if (error != 0 || bytes == 0) {
    // The client went away before the end of its upload.
    EndTransfer(session, &client, LOCALCMD_TRANSFER_ABORTED, true);
    return;
  }
  Transfer::Lock* files = client.transfer();
  files->Advance(bytes);
  if (files->remaining() == 0) {
    EndUpload(session, &client);
    return;
  }
  uint64_t remaining = files->remaining();
  size_t count = remaining < static_cast<uint64_t>(kBulkRecvSize) ? static_cast<size_t>(remaining) : kBulkRecvSize;
  if (!PostRecvToFileSchedule(session, TransferFileOf(session, files), files->position(), count)) {
    EndTransfer(session, &client, LOCALCMD_TRANSFER_ABORTED, true);
  }
}

void CDataServer::ReadAhead(IoBuffer* buffer, DataSession* session, int32_t mode) {
  // A receive stays posted whatever the client's transfer, so that its close
  // is always seen.
  if (session->m_bRecvPosted) return;
  if (mode == 0 && buffer == &session->m_RecvBuffer) {
    // Nothing is prepared yet: the bytes may be an upload's start, and wait
    // in the buffer until it is (OnWake). A full buffer is read no further;
    // the idle time ends a session whose transfer never comes.
    session->m_bEarlyBytes = true;
    if (buffer->done >= kIoBufferSize) return;
    buffer->Describe(buffer->done, kIoBufferSize - buffer->done);
  } else {
    // A listing or download runs: what the client sends is not used.
    session->m_bEarlyBytes = false;
    buffer->done = 0;
    buffer->total = kLengthFieldSize;
    buffer->Describe(0, kIoBufferSize);
  }
  if (!PostRecvSchedule(session, buffer)) {
    OnSessionEnded(session);
    CloseDataSession(session);
  }
}

bool CDataServer::UploadIsBuffered(const DataSession* session) {
  const IoBuffer& buffer = session->m_RecvBuffer;
  return session->m_bEarlyBytes && buffer.done >= kLengthFieldSize &&
         static_cast<uint64_t>(buffer.done - kLengthFieldSize) >= ReadLengthHeader(buffer.data);
}

bool CDataServer::HoldAfterPeerClose(DataSession* session) {
  // A client may send a small upload whole and close before the command
  // side has prepared it; anything else ends with the close.
  return session->m_nState.load() == kSessionTransfer && UploadIsBuffered(session);
}

void CDataServer::OnWake(DataSession* session) {
  if (session->m_nState.load() != kSessionTransfer) return;
  // An upload whose first bytes came before it was prepared starts now.
  if (!session->m_bRecvPosted) {
    OnRecvData(&session->m_RecvBuffer, session);
    return;
  }
  // A receive for more early bytes is in flight. When the whole upload is
  // here already, none will come: it is written now, and the receive in
  // flight is left to the session's end.
  IoBuffer& buffer = session->m_RecvBuffer;
  if (!UploadIsBuffered(session)) return;
  {
    SessionClient client(HoldOf(session));
    if (!client || client.path()->TransferMode() != TRANSFERMODE_RECEIVE) return;
  }
  // It ends the transfer and posts no receive of its own.
  OnRecvData(&buffer, session);
}

void CDataServer::SendText(DataSession* session, const std::string& text) {
  std::string payload = text;
  payload.push_back('\0');
  if (static_cast<int32_t>(payload.size()) > kMaxFramePayload) payload.clear();
  StageMessage(static_cast<int32_t>(payload.size()), payload.data(), session);
}

void CDataServer::OnSendStep(DataSession* session) {
  switch (session->m_nState.load()) {
    case kSessionAccepted:
      session->m_nState = kSessionTransfer;
      if (!SendStaged(session)) CloseDataSession(session);
      return;
    case kSessionRejected:
      // "FAIL" goes out first: the session ends once it has.
      FinishDataSession(session);
      return;
    case kSessionTransfer:
      break;
    default:
      return;
  }
  SessionClient client(HoldOf(session));
  if (!client) {
    // The client's data session was reset or the client has gone.
    CloseDataSession(session);
    return;
  }
  switch (client.path()->TransferMode()) {
    case TRANSFERMODE_LIST:
      SendListing(session, &client);
      break;
    case TRANSFERMODE_SEND:
      SendFileData(session, &client);
      break;
    default:
      break;
  }
}

void CDataServer::SendListing(DataSession* session, SessionClient* client) {
  CDataServerPath* path = client->path();
  IoBuffer& buffer = session->m_SendBuffer;
  // Several lines to a send, each with its length header.
  size_t used = 0;
  char line[kLineRecordSize];
  for (;;) {
    int32_t length = path->PeekLine(line);
    if (length == 0 ||
        !PackListingLine(line, static_cast<size_t>(length), true, buffer.data, kIoBufferSize, &used)) {
      break;
    }
    path->PopLine();
  }
  if (used == 0) {
    EndTransfer(session, client, LOCALCMD_LIST_DONE, false);
    return;
  }
  buffer.done = 0;
  buffer.total = static_cast<int32_t>(used);
  buffer.Describe(0, buffer.total);
  if (!PostSendSchedule(session)) {
    EndTransfer(session, client, LOCALCMD_TRANSFER_ABORTED, true);
    return;
  }
  if (path->IsLineQueueEmpty()) {
    // The last lines are on their way: the listing is reported done once
    // they are with the kernel.
    path->ClearLines();
    path->EndTransferMode();
    session->m_nResultWhenSent = LOCALCMD_LIST_DONE;
    session->m_nState = kSessionFinished;
  }
}

void CDataServer::SendFileData(DataSession* session, SessionClient* client) {
  Transfer::Lock* files = client->transfer();
  IoBuffer& buffer = session->m_SendBuffer;
  if (files->header() == Transfer::Header::kPending) {
    const uint64_t remaining = files->file() == nullptr ? 0 : files->remaining();
    if (remaining == 0) {
      // An empty file (or nothing left after the restart offset) gets no
      // header; a missing file is a transfer that did not happen.
      EndTransfer(session, client, files->file() != nullptr ? LOCALCMD_TRANSFER_DONE : LOCALCMD_TRANSFER_ABORTED,
                  false);
      return;
    }
    WriteLengthHeader(buffer.data, remaining);
    buffer.done = 0;
    buffer.total = kLengthFieldSize;
    buffer.Describe(0, kLengthFieldSize);
    if (!PostSendSchedule(session)) {
      EndTransfer(session, client, LOCALCMD_TRANSFER_ABORTED, true);
      return;
    }
    files->set_header(Transfer::Header::kSending);
    return;
  }
  if (files->header() != Transfer::Header::kDone) return;  // the header is still on its way
  uint64_t remaining = files->remaining();
  int fd = TransferFileOf(session, files);
  if (fd >= 0 && remaining != 0) {
    // The bytes go from the page cache to the socket without a copy; the
    // position moves when the kernel has taken them (OnSendDone).
    size_t count = remaining < kSendFileChunk ? static_cast<size_t>(remaining) : kSendFileChunk;
    if (!PostSendFileSchedule(session, fd, files->position(), count)) {
      EndTransfer(session, client, LOCALCMD_TRANSFER_ABORTED, true);
    }
    return;
  }
  size_t want = remaining < static_cast<uint64_t>(kIoBufferSize) ? static_cast<size_t>(remaining) : kIoBufferSize;
  size_t got = 0;
  int err = files->file() == nullptr ? kFsGenericFailure : files->file()->Seek(files->position());
  if (err == kFsSuccess) err = files->file()->Read(buffer.data, want, &got);
  if (err != kFsSuccess || got == 0) {
    // A read that fails, or a file that ends before its size (it shrank),
    // ends the transfer: the client did not get what the header announced.
    WriteServiceLog(kLogReadFileDataFailed, "CDataServer::OnSendStep", client->client()->LogUserId().c_str());
    EndTransfer(session, client, LOCALCMD_TRANSFER_ABORTED, true);
    return;
  }
  buffer.done = 0;
  buffer.total = static_cast<int32_t>(got);
  buffer.Describe(0, buffer.total);
  if (!PostSendSchedule(session)) {
    EndTransfer(session, client, LOCALCMD_TRANSFER_ABORTED, true);
    return;
  }
  files->Advance(got);
  if (files->remaining() == 0) {
    client->path()->EndTransferMode();
    session->m_nResultWhenSent = LOCALCMD_TRANSFER_DONE;
    session->m_nState = kSessionFinished;
  }
}

void CDataServer::OnSendDone(DataSession* session) {
  if (session->m_nFileBytesSent != 0) {
    size_t sent = session->m_nFileBytesSent;
    session->m_nFileBytesSent = 0;
    SessionClient client(HoldOf(session));
    if (!client) {
      CloseDataSession(session);
      return;
    }
    Transfer::Lock* files = client.transfer();
    files->Advance(sent);
    if (files->remaining() == 0) {
      // Everything is with the kernel: the session ends gracefully.
      EndTransfer(session, &client, LOCALCMD_TRANSFER_DONE, false);
    }
    return;
  }
  if (session->m_nResultWhenSent >= 0) {
    m_pCommandServer->PostLocalCommand(session->m_strSessionId, session->m_nResultWhenSent);
    session->m_nResultWhenSent = -1;
    return;
  }
  // The download's header is out: the file's bytes follow.
  SessionClient client(HoldOf(session));
  if (client && client.transfer()->header() == Transfer::Header::kSending) {
    client.transfer()->set_header(Transfer::Header::kDone);
  }
}

void CDataServer::OnSessionEnded(DataSession* session) {
  if (session->m_strSessionId.empty()) return;
  SessionClient client(HoldOf(session));
  if (!client) return;
  // A transfer cut short (its last bytes not yet out, or not all sent) is
  // never reported complete; a data connection that ends before any
  // transfer was prepared just ends the data session.
  bool cut_short = client.path()->TransferMode() != 0 || session->m_nResultWhenSent >= 0;
  client.path()->EndTransferMode();
  int32_t result = cut_short ? LOCALCMD_TRANSFER_ABORTED : LOCALCMD_CLOSE_DATA;
  session->m_nResultWhenSent = -1;
  m_pCommandServer->PostLocalCommand(session->m_strSessionId, result);
}

void CDataServer::EndTransfer(DataSession* session, SessionClient* client, int32_t result, bool reset) {
  if (*client) {
    client->path()->EndTransferMode();
    m_pCommandServer->PostLocalCommand(session->m_strSessionId, result);
  }
  if (reset) {
    CloseDataSession(session);
  } else {
    FinishDataSession(session);
  }
}

void CDataServer::EndUpload(DataSession* session, SessionClient* client) {
  const int err = client->transfer()->CompleteUpload();
  EndTransfer(session, client, err == kFsSuccess ? LOCALCMD_TRANSFER_DONE : LOCALCMD_FILE_NOT_ACCESSIBLE,
              false);
}

}  // namespace strova
