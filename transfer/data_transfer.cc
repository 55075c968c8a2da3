#include "transfer/data_transfer.h"

#include "ftp/client_data.h"
#include "log/service_log.h"
#include "transfer/async_data_sock.h"
#include "transfer/data_server_manager.h"
#include "transfer/pasv_port_pool.h"

namespace strova {

void CDataTransfer::SetChannelLoops(int32_t count) {
  std::lock_guard<std::mutex> lock(m_csLoops);
  m_nLoopCount = count < 1 ? 1 : count;
}

void CDataTransfer::StopChannelLoops() {
  std::lock_guard<std::mutex> lock(m_csLoops);
  m_ChannelLoops.Clear();
}

EventLoop* CDataTransfer::NextChannelLoop() {
  std::lock_guard<std::mutex> lock(m_csLoops);
  if (m_ChannelLoops.empty()) m_ChannelLoops.Start(m_nLoopCount, "CAsyncDataSock::OnStartAsyncDataSock");
  return m_ChannelLoops.Next();
}

int32_t CDataTransfer::OpenDataChannel(CLIENT_DATA* client) {
  // An earlier channel goes first, so its port can be taken again.
  client->OnCloseDataConnection();
  EventLoop* loop = NextChannelLoop();
  // A port that cannot be opened (another program holds it) is passed over
  // for the next free one, so that PASV never hands out a dead port.
  int32_t port = 0;
  while ((port = GetPasvPortPool().AcquirePasvPort(port)) >= 0) {
    if (OnStartAsyncDataSock(client, port, client->Server(), loop) != 0) return port;
    // Deleting the half-built channel returns the port to the pool.
    client->OnCloseDataConnection();
    WriteServiceLog("[WARNING] (%s) Passive port %d cannot be opened; the next free one is tried",
                    "CDataTransfer::OpenDataChannel", port);
  }
  return -1;
}

bool CDataTransfer::AssignDataServer(CLIENT_DATA* client) { return m_pManager->AssignDataServer(client) == 1; }

void CDataTransfer::WakeDataSession(CLIENT_DATA* client) { m_pManager->WakeDataSession(client); }

void CDataTransfer::EndDataSession(const std::string& session_id, int32_t port) {
  m_pManager->EndDataSession(session_id, port);
}

}  // namespace strova
