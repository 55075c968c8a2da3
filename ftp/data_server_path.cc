#include "ftp/data_server_path.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ftp/client_data.h"
#include "ftp/command_server.h"
#include "ftp/data_side.h"
#include "ftp/session_hold.h"
#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {

CDataServerPath::CDataServerPath(CLIENT_DATA* client, CCommandServer* server, CDataSide* side,
                                 std::string session_id, int32_t port)
    : m_pServer(server), m_pSide(side), m_strSessionId(std::move(session_id)), m_nPort(port) {
  const uint64_t serial = client->NextDataSerial();
  if (m_pServer != nullptr) {
    m_pHold = m_pServer->AddSessionId(m_strSessionId, client->m_nIndex.load(), client->m_nCommandConnection.load(), serial,
                            client->PeerAddress(), this);
  }
}

CDataServerPath::~CDataServerPath() {
  // The hold ends first, under the client's transfer lock: no step of the
  // data session uses the path afterwards.
  if (m_pServer != nullptr) m_pServer->RemoveSessionId(m_strSessionId);
  // A data connection still on the old path (a download never read, say)
  // would hold its slot until it moved again.
  if (m_pSide != nullptr && m_pHold) m_pSide->EndDataSession(m_pHold.get(), m_nPort);
}

int32_t CDataServerPath::TransferMode() const {
  MutexLock lock(&m_csLines);
  return m_nTransferMode;
}

void CDataServerPath::AddLine(const LINE_RECORD& line) {
  const int32_t length = std::clamp(line.length, 0, kLineRecordSize);
  MutexLock lock(&m_csLines);
  m_LineQueue.emplace_back(line.data, static_cast<size_t>(length));
}

bool CDataServerPath::IsLineQueueEmpty() const {
  MutexLock lock(&m_csLines);
  return m_LineQueue.empty();
}

void CDataServerPath::StartTransfer(int32_t mode) {
  {
    MutexLock lock(&m_csLines);
    m_nTransferMode = mode;
  }
  if (m_pSide != nullptr && m_pHold) m_pSide->WakeDataSession(m_pHold.get(), m_nPort);
}

void CDataServerPath::LogClose(const std::string& user_id) const {
  if (m_nPort == 0) return;
  WriteServiceLog(kLogDataServerPathClosed, "CLIENT_DATA::OnCloseDataConnection", user_id.c_str(), m_nPort);
}

void CDataServerPath::EndTransferMode() {
  MutexLock lock(&m_csLines);
  m_nTransferMode = 0;
}

int32_t CDataServerPath::PeekLine(char* out) const {
  MutexLock lock(&m_csLines);
  if (m_LineQueue.empty()) return 0;
  const std::string& line = m_LineQueue.front();
  std::memcpy(out, line.data(), line.size());
  return static_cast<int32_t>(line.size());
}

void CDataServerPath::PopLine() {
  MutexLock lock(&m_csLines);
  if (!m_LineQueue.empty()) m_LineQueue.pop_front();
}

void CDataServerPath::ClearLines() {
  MutexLock lock(&m_csLines);
  m_LineQueue.clear();
}

}  // namespace strova
