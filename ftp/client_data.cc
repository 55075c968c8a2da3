/*
 * Keeps a slot's data path, transfer, audit line and running-transfer count in step under
 * m_csClient. SetDataPath installs a path, StartTransfer hands it work, EndTransfer settles audit,
 * file and metrics, and OnCloseDataConnection drops the path. EndTransfer has to run first,
 * because dropping the path writes an audit line still pending as cut. The lock is recursive, so
 * these methods call one another while holding it. What other threads display is kept apart under
 * m_csView.
 */
#include "ftp/client_data.h"

#include <utility>

#include "ftp/command_server.h"
#include "ftp/ftp_metrics.h"
#include "log/audit_log.h"
#include "log/service_log.h"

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

// Ends the path while the other members still exist. Left to member destruction, m_pTransfer would
// go before m_pDataPath, since members die in reverse order of declaration.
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
  // Read with m_csView released, so done and total may be a little newer than the mode and start
  // copied above.
  const Transfer::Progress progress = m_pTransfer->Shown();
  view.done = progress.position;
  view.total = progress.size;
  return view;
}

void CLIENT_DATA::ShowTransfer(int32_t mode) {
  // Read before m_csView is taken, so that no view waits on the transfer. One that begins at 1000
  // and now stands at 5000 has moved 4000 bytes.
  const uint64_t start = mode == 0 ? 0 : m_pTransfer->Shown().position;
  MutexLock lock(&m_csView);
  m_nShownMode = mode;
  m_nShownStart = start;
  m_tShownStarted = std::chrono::steady_clock::now();
}

void CLIENT_DATA::OnCloseDataConnection() {
  MutexLock lock(&m_csClient);
  WriteTransferAudit("cut", 0);
  // Reset even without a path, since StartTransfer sets the flag without one too.
  m_bTransferStarted = false;
  ShowTransfer(0);
  if (!m_pDataPath) return;
  m_pDataPath->LogClose(LogUserId());
  // Out of the record first: the path is gone while it ends.
  std::unique_ptr<CDataPath> path = std::move(m_pDataPath);
  path.reset();
}

bool CLIENT_DATA::HasDataChannel() {
  MutexLock lock(&m_csClient);
  return m_pDataPath != nullptr;
}

bool CLIENT_DATA::HasIdleDataChannel() {
  MutexLock lock(&m_csClient);
  return !m_bTransferStarted && m_pDataPath != nullptr;
}

bool CLIENT_DATA::HasRunningTransfer() {
  MutexLock lock(&m_csClient);
  return m_bTransferStarted && m_pDataPath != nullptr;
}

void CLIENT_DATA::AddLine(const LINE_RECORD& line) {
  MutexLock lock(&m_csClient);
  if (m_pDataPath) m_pDataPath->AddLine(line);
}

bool CLIENT_DATA::IsLineQueueEmpty() {
  MutexLock lock(&m_csClient);
  return !m_pDataPath || m_pDataPath->IsLineQueueEmpty();
}

void CLIENT_DATA::StartTransfer(int32_t mode) {
  MutexLock lock(&m_csClient);
  m_bTransferStarted = true;
  const bool file = mode == TRANSFERMODE_SEND || mode == TRANSFERMODE_RECEIVE;
  // The transfer needs its own copy: the next audited command overwrites m_Audit while the data
  // side still works. A listing gets no such line.
  if (m_bAuditing && file) {
    m_TransferAudit = m_Audit;
    m_bTransferAudited = true;
  }
  ShowTransfer(file ? mode : 0);
  if (file) {
    // One whose file was never closed here (its path ended first) ended cut.
    EndMeteredTransfer(false);
    m_nMeteredMode = mode;
    // Remembered because the path may be gone when the transfer is counted as ended.
    m_MeteredPath = m_pDataPath ? m_pDataPath->Kind() : TransferPath::kDataServer;
    GetFtpMetrics().transfers_running.Add(1);
  }
  if (m_pDataPath) m_pDataPath->StartTransfer(mode);
}

void CLIENT_DATA::SetDataPath(std::unique_ptr<CDataPath> path) {
  MutexLock lock(&m_csClient);
  // Also clears m_bTransferStarted, so the new path starts out idle.
  OnCloseDataConnection();
  m_pDataPath = std::move(path);
}

void CLIENT_DATA::EndTransfer(TransferEnd end) {
  MutexLock lock(&m_csClient);
  switch (end) {
    case TransferEnd::kComplete:
      WriteTransferAudit("ok", 226);
      break;
    case TransferEnd::kAborted:
      WriteTransferAudit("cut", 426);
      break;
    case TransferEnd::kFailed:
      WriteTransferAudit("failed", 450);
      break;
    case TransferEnd::kClosed:
      WriteTransferAudit("cut", 0);
      break;
  }
  m_pTransfer->Close();
  EndMeteredTransfer(end == TransferEnd::kComplete);
}

void CLIENT_DATA::WriteTransferAudit(const char* result, int32_t code) {
  if (!m_bTransferAudited) return;
  // The first end wins: after a complete upload EndTransfer writes "ok" with 226, and the "cut"
  // that OnCloseDataConnection brings next returns above.
  m_bTransferAudited = false;
  m_TransferAudit.bytes = static_cast<int64_t>(m_pTransfer->MovedBytes());
  m_TransferAudit.result = result;
  m_TransferAudit.code = code;
  GetAuditLog().Write(m_TransferAudit);
}

void CLIENT_DATA::EndMeteredTransfer(bool complete) {
  // Zero means nothing is counted, so a repeated end cannot lower the gauge twice. Failed and
  // aborted transfers both count as cut.
  if (m_nMeteredMode == 0) return;
  FtpMetrics& metrics = GetFtpMetrics();
  metrics.CountTransfer(m_nMeteredMode == TRANSFERMODE_SEND ? TransferDirection::kDownload : TransferDirection::kUpload,
                        m_MeteredPath, complete ? TransferResult::kComplete : TransferResult::kCut,
                        m_pTransfer->MovedBytes());
  metrics.transfers_running.Add(-1);
  m_nMeteredMode = 0;
}

}  // namespace strova
