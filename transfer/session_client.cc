#include "transfer/session_client.h"

#include "ftp/client_data.h"
#include "ftp/session_hold.h"

namespace strova {

SessionClient::SessionClient(const SessionHold* hold) {
  if (hold == nullptr || hold->client() == nullptr || hold->path() == nullptr) return;
  CLIENT_DATA* client = hold->client();
  m_Transfer.emplace(client->transfer());
  // Checked under the transfer's lock, which the end of the id takes too.
  if (hold->ended() || client->connection() != hold->connection()) {
    m_Transfer.reset();
    return;
  }
  m_pClient = client;
  m_pPath = hold->path();
}

}  // namespace strova
