#include "transfer/session_client.h"

#include "ftp/client_data.h"
#include "ftp/command_server.h"

namespace strova {

SessionClient::SessionClient(CCommandServer* server, const std::string& session_id) {
  if (server == nullptr || session_id.empty()) return;
  uint64_t connection = 0;
  CLIENT_DATA* client = server->FindClientBySessionId(session_id, &connection);
  if (client == nullptr) return;
  m_Transfer.emplace(client->transfer());
  // Looked up again under the transfer's lock: the id may have left the
  // client between the two steps.
  uint64_t again = 0;
  if (server->FindClientBySessionId(session_id, &again) != client || again != connection) {
    m_Transfer.reset();
    return;
  }
  m_pClient = client;
}

}  // namespace strova
