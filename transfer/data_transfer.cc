#include "transfer/data_transfer.h"

#include "ftp/client_data.h"
#include "transfer/data_server_manager.h"

namespace strova {

CDataTransfer& GetDataTransfer() {
  static CDataTransfer transfer(&GetDataServerManager());
  return transfer;
}

int32_t CDataTransfer::OpenDataChannel(CLIENT_DATA* client) {
  client->OnCloseDataConnection();
  return -1;
}

bool CDataTransfer::AssignDataServer(CLIENT_DATA* client) { return m_pManager->AssignDataServer(client) == 1; }

void CDataTransfer::WakeDataSession(CLIENT_DATA* client) { m_pManager->WakeDataSession(client); }

}  // namespace strova
