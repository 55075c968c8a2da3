#include "transfer/data_transfer.h"

#include "ftp/client_data.h"
#include "ftp/server_settings.h"
#include "log/log_texts.h"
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

std::unique_ptr<CDataPath> CDataTransfer::OpenDataPath(CLIENT_DATA* client) {
  if (client->settings().IsClassicDataMode()) return OpenDataChannel(client);
  return m_pManager->AssignDataServer(client, this);
}

std::unique_ptr<CDataPath> CDataTransfer::OpenDataChannel(CLIENT_DATA* client) {
  EventLoop* loop = NextChannelLoop();
  // A port that cannot be opened (another program holds it) is passed over
  // for the next free one, so that PASV never hands out a dead port.
  int32_t port = 0;
  while ((port = GetPasvPortPool().AcquirePasvPort(port)) >= 0) {
    // A channel that does not start returns its port to the pool as it goes.
    std::unique_ptr<CAsyncDataSock> channel = StartAsyncDataSock(client, port, client->Server(), loop);
    if (channel) return channel;
    WriteServiceLog(kLogPassivePortNotOpened, "CDataTransfer::OpenDataChannel", port);
  }
  return nullptr;
}

void CDataTransfer::WakeDataSession(SessionHold* hold, int32_t port) {
  m_pManager->WakeDataSession(hold, port);
}

void CDataTransfer::EndDataSession(SessionHold* hold, int32_t port) {
  m_pManager->EndDataSession(hold, port);
}

}  // namespace strova
