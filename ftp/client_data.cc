#include "ftp/client_data.h"

#include <cstring>
#include <utility>

#include "ftp/command_server.h"
#include "ftp/ftp_metrics.h"
#include "ftp/server_settings.h"
#include "log/audit_log.h"
#include "log/service_log.h"
#include "net/stream_socket.h"

namespace strova {

const char* TransferModeName(int32_t mode) {
  switch (mode) {
    case TRANSFERMODE_LIST:
      return "TRANSFERMODE_LIST";
    case TRANSFERMODE_RECEIVE:
      return "TRANSFERMODE_RECEIVE";
    case TRANSFERMODE_SEND:
      return "TRANSFERMODE_SEND";
    default:
      return "TRANSFERMODE_NOTSET";
  }
}

CLIENT_DATA::CLIENT_DATA(const ServerSettings* settings)
    : m_pSettings(settings),
      m_pDirectoryManager(std::make_unique<CDirectoryManager>()),
      m_pTransfer(std::make_unique<Transfer>()) {}

CLIENT_DATA::~CLIENT_DATA() { OnCloseDataConnection(); }

CCommandServer* CLIENT_DATA::Server() const {
  return static_cast<CCommandServer*>(m_pOwner.load());
}

void CLIENT_DATA::StartSession() {
  m_pDirectoryManager->SetCurrentDir("/");
  ShowDirectory("/");
  SetUserId("");
  m_strLoggedInUserId.clear();
  m_nRefusedLogins = 0;
  m_strRenameFrom.clear();
  m_bRenameFromFile = false;
  m_strAuditRenameFrom.clear();
}

void CLIENT_DATA::ShowDirectory(const std::string& dir) {
  MutexLock lock(&m_csView);
  m_strShownDirectory = dir;
}

std::string CLIENT_DATA::ShownDirectory() const {
  MutexLock lock(&m_csView);
  return m_strShownDirectory;
}

CLIENT_DATA::TransferView CLIENT_DATA::ShownTransfer() {
  TransferView view;
  {
    MutexLock lock(&m_csView);
    view.mode = m_nShownMode;
    view.start = m_nShownStart;
    view.started = m_tShownStarted;
  }
  if (view.mode == 0) return view;
  const Transfer::Progress progress = m_pTransfer->Shown();
  view.done = progress.position;
  view.total = progress.size;
  return view;
}

void CLIENT_DATA::ShowTransfer(int32_t mode) {
  const uint64_t start = mode == 0 ? 0 : m_pTransfer->Shown().position;
  MutexLock lock(&m_csView);
  m_nShownMode = mode;
  m_nShownStart = start;
  m_tShownStarted = std::chrono::steady_clock::now();
}

void CLIENT_DATA::OnCloseDataConnection() {
  MutexLock lock(&m_csClient);
  EndTransferAudit("cut", 0);
  m_bTransferStarted = false;
  ShowTransfer(0);
  if (m_pSettings->IsClassicDataMode()) {
    if (m_pDataChannel) {
      WriteServiceLog("[INFO] (%s) ClientID = %s, TRANSFERMODE = %s,UsePort = %d",
                      "CLIENT_DATA::OnCloseDataConnection", LogUserId().c_str(),
                      TransferModeName(m_pDataChannel->TransferMode()), m_pDataChannel->Port());
      std::unique_ptr<CDataChannel> channel = std::move(m_pDataChannel);
      channel.reset();
    }
    return;
  }
  std::string session_id;
  int32_t port;
  {
    MutexLock session(&m_csDataSession);
    session_id = m_strSessionId;
    port = m_nPortInUse;
  }
  if (port != 0) {
    WriteServiceLog("[INFO] (%s) ClientID = %s, UsePort = %d", "CLIENT_DATA::OnCloseDataConnection",
                    LogUserId().c_str(), port);
  }
  if (CCommandServer* server = Server()) {
    server->RemoveSessionId(session_id);
    // A data connection still on the old path (a download never read, say)
    // would hold its slot until it moved again.
    if (server->data_side() != nullptr && !session_id.empty()) server->data_side()->EndDataSession(session_id, port);
  }
  ResetDataSession();
}

bool CLIENT_DATA::HasDataChannel() {
  MutexLock lock(&m_csClient);
  if (m_pSettings->IsClassicDataMode()) return m_pDataChannel != nullptr;
  MutexLock session(&m_csDataSession);
  return !m_strSessionId.empty();
}

bool CLIENT_DATA::HasIdleDataChannel() {
  MutexLock lock(&m_csClient);
  return !m_bTransferStarted && HasDataChannel();
}

bool CLIENT_DATA::HasRunningTransfer() {
  MutexLock lock(&m_csClient);
  return m_bTransferStarted && HasDataChannel();
}

std::string CLIENT_DATA::GetSessionId() {
  if (m_pSettings->IsClassicDataMode()) return std::string();
  MutexLock session(&m_csDataSession);
  return m_strSessionId;
}

void CLIENT_DATA::SetSessionId(const std::string& session_id) {
  if (m_pSettings->IsClassicDataMode()) return;
  std::string replaced;
  {
    MutexLock session(&m_csDataSession);
    replaced = std::exchange(m_strSessionId, session_id);
  }
  CCommandServer* server = Server();
  if (server == nullptr) return;
  if (!replaced.empty() && replaced != session_id) server->RemoveSessionId(replaced);
  server->AddSessionId(session_id, m_nIndex.load(), m_nCommandConnection.load(), NextDataSerial(),
                       PeerAddress());
}

void CLIENT_DATA::AddLine(const LINE_RECORD& line) {
  if (m_pSettings->IsClassicDataMode()) {
    MutexLock lock(&m_csClient);
    if (m_pDataChannel) m_pDataChannel->AddLine(line);
    return;
  }
  int32_t length = line.length < 0 ? 0 : std::min(line.length, kLineRecordSize);
  MutexLock session(&m_csDataSession);
  m_LineQueue.emplace_back(line.data, static_cast<size_t>(length));
}

int32_t CLIENT_DATA::PeekLine(char* out) {
  if (m_pSettings->IsClassicDataMode()) return 0;
  MutexLock session(&m_csDataSession);
  if (m_LineQueue.empty()) return 0;
  const std::string& line = m_LineQueue.front();
  std::memcpy(out, line.data(), line.size());
  return static_cast<int32_t>(line.size());
}

void CLIENT_DATA::PopLine() {
  if (m_pSettings->IsClassicDataMode()) return;
  MutexLock session(&m_csDataSession);
  if (!m_LineQueue.empty()) m_LineQueue.pop_front();
}

bool CLIENT_DATA::IsLineQueueEmpty() {
  if (m_pSettings->IsClassicDataMode()) {
    MutexLock lock(&m_csClient);
    return !m_pDataChannel || m_pDataChannel->IsLineQueueEmpty();
  }
  MutexLock session(&m_csDataSession);
  return m_LineQueue.empty();
}

void CLIENT_DATA::ClearLines() {
  if (m_pSettings->IsClassicDataMode()) return;
  MutexLock session(&m_csDataSession);
  m_LineQueue.clear();
}

void CLIENT_DATA::ResetDataSession() {
  MutexLock session(&m_csDataSession);
  m_strSessionId.clear();
  m_nPortInUse = 0;
  m_nTransferMode = 0;
  m_LineQueue.clear();
}

void CLIENT_DATA::StartTransfer(int32_t mode) {
  MutexLock lock(&m_csClient);
  m_bTransferStarted = true;
  if (m_bAuditing && (mode == TRANSFERMODE_SEND || mode == TRANSFERMODE_RECEIVE)) {
    m_TransferAudit = m_Audit;
    m_bTransferAudited = true;
  }
  ShowTransfer(mode == TRANSFERMODE_SEND || mode == TRANSFERMODE_RECEIVE ? mode : 0);
  if (mode == TRANSFERMODE_SEND || mode == TRANSFERMODE_RECEIVE) {
    // One whose file was never closed here (its path ended first) ended cut.
    EndMeteredTransfer();
    m_nMeteredMode = mode;
    m_bMeteredClassic = m_pSettings->IsClassicDataMode();
    m_bMeteredComplete = false;
    GetFtpMetrics().transfers_running.Add(1);
  }
  if (m_pSettings->IsClassicDataMode()) {
    if (m_pDataChannel) m_pDataChannel->StartTransfer(mode);
    return;
  }
  set_transfer_mode(mode);
  CCommandServer* server = Server();
  if (server != nullptr && server->data_side() != nullptr) server->data_side()->WakeDataSession(this);
}

void CLIENT_DATA::SetDataChannel(std::unique_ptr<CDataChannel> channel) {
  MutexLock lock(&m_csClient);
  m_bTransferStarted = false;
  ShowTransfer(0);
  m_pDataChannel = std::move(channel);
}

int32_t CLIENT_DATA::port_in_use() {
  MutexLock session(&m_csDataSession);
  return m_nPortInUse;
}

void CLIENT_DATA::set_port_in_use(int32_t port) {
  MutexLock session(&m_csDataSession);
  m_nPortInUse = port;
}

int32_t CLIENT_DATA::transfer_mode() {
  MutexLock session(&m_csDataSession);
  return m_nTransferMode;
}

void CLIENT_DATA::set_transfer_mode(int32_t mode) {
  MutexLock session(&m_csDataSession);
  m_nTransferMode = mode;
}

void CLIENT_DATA::CloseTransferFile() {
  MutexLock lock(&m_csClient);
  EndTransferAudit("cut", 0);
  m_pTransfer->Close();
  EndMeteredTransfer();
}

void CLIENT_DATA::EndTransferAudit(const char* result, int32_t code) {
  MutexLock lock(&m_csClient);
  if (!m_bTransferAudited) return;
  m_bTransferAudited = false;
  m_TransferAudit.bytes = static_cast<int64_t>(m_pTransfer->MovedBytes());
  m_TransferAudit.result = result;
  m_TransferAudit.code = code;
  GetAuditLog().Write(m_TransferAudit);
}

void CLIENT_DATA::EndMeteredTransfer() {
  if (m_nMeteredMode == 0) return;
  FtpMetrics& metrics = GetFtpMetrics();
  metrics.CountTransfer(m_nMeteredMode == TRANSFERMODE_SEND ? TransferDirection::kDownload : TransferDirection::kUpload,
                        m_bMeteredClassic ? TransferPath::kClassic : TransferPath::kDataServer,
                        m_bMeteredComplete ? TransferResult::kComplete : TransferResult::kCut,
                        m_pTransfer->MovedBytes());
  metrics.transfers_running.Add(-1);
  m_nMeteredMode = 0;
}

void CLIENT_DATA::MarkTransferComplete() {
  MutexLock lock(&m_csClient);
  m_bMeteredComplete = true;
}

}  // namespace strova
