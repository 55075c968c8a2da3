// OpenSessionPath: what PASV does in the data-server mode, without a data
// server behind it: the client's data path becomes a session id (entered
// into server's index, when one is given). The path stays the client's
// until its next path or its close.
#pragma once

#include <memory>
#include <string>

#include "ftp/client_data.h"
#include "ftp/data_server_path.h"

namespace strova {

inline CDataServerPath* OpenSessionPath(CLIENT_DATA* client, CCommandServer* server, const std::string& session_id,
                                        int32_t port = 0) {
  MutexLock lock(&client->m_csClient);
  client->OnCloseDataConnection();
  auto path = std::make_unique<CDataServerPath>(client, server, nullptr, session_id, port);
  CDataServerPath* opened = path.get();
  client->SetDataPath(std::move(path));
  return opened;
}

}  // namespace strova
