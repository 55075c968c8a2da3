// CDataTransfer: the data side that the command server's handlers reach:
// classic data channels on the passive port pool, or the data servers, by
// the data mode in force.
#pragma once

#include "ftp/data_side.h"

namespace strova {

class CDataServerManager;

class CDataTransfer : public CDataSide {
 public:
  // manager must outlive this.
  explicit CDataTransfer(CDataServerManager* manager) : m_pManager(manager) {}

  int32_t OpenDataChannel(CLIENT_DATA* client) override;
  bool AssignDataServer(CLIENT_DATA* client) override;
  void WakeDataSession(CLIENT_DATA* client) override;
  void EndDataSession(const std::string& session_id, int32_t port) override;

 private:
  CDataServerManager* const m_pManager;
};

// The process-wide data side, on the process-wide data server manager.
CDataTransfer& GetDataTransfer();

}  // namespace strova
