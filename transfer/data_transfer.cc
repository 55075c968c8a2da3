#include "transfer/data_transfer.h"

#include "ftp/client_data.h"
#include "transfer/async_data_sock.h"
#include "transfer/data_server_manager.h"
#include "transfer/pasv_port_pool.h"

namespace strova {

CDataTransfer& GetDataTransfer() {
  static CDataTransfer transfer(&GetDataServerManager());
  return transfer;
}

int32_t CDataTransfer::OpenDataChannel(CLIENT_DATA* client) {
  // An earlier channel goes first, so its port can be taken again.
  client->OnCloseDataConnection();
  int32_t port = GetPasvPortPool().AcquirePasvPort();
  if (port < 0) return -1;
  if (OnStartAsyncDataSock(client, port, client->Server()) == 0) {
    // Deleting the half-built channel returns the port to the pool.
    client->OnCloseDataConnection();
    return -1;
  }
  return port;
}

bool CDataTransfer::AssignDataServer(CLIENT_DATA* client) { return m_pManager->AssignDataServer(client) == 1; }

void CDataTransfer::WakeDataSession(CLIENT_DATA* client) { m_pManager->WakeDataSession(client); }

void CDataTransfer::EndDataSession(const std::string& session_id, int32_t port) {
  m_pManager->EndDataSession(session_id, port);
}

}  // namespace strova
