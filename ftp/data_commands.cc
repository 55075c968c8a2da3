// The commands that open a data path: PASV, which hands out a passive port
// (classic mode) or a data server's port and a session id (data-server
// mode), and PORT, accepted for compatibility only: the server never
// connects to a client.
#include <cstdint>
#include <mutex>
#include <string>

#include "ftp/client_data.h"
#include "ftp/command_handlers.h"
#include "ftp/command_server.h"
#include "ftp/server_settings.h"

namespace strova {
namespace {

// The announced address with "," for ".", as the PASV reply carries it.
std::string ReplyAddress(const std::string& dotted) {
  std::string text = dotted;
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}

}  // namespace

void processPASV(CLIENT_DATA* client, CCommandServer* server, const std::string& /*argument*/) {
  if (!server->RequireLogin(client)) return;
  // The old path ends and the new one opens as one step for a local command
  // about the old path (it waits for this lock).
  MutexLock lock(&client->m_csClient);
  CDataSide* side = server->data_side();
  std::string address = ReplyAddress(server->PasvAddress());
  if (server->settings().IsClassicDataMode()) {
    int32_t port = side == nullptr ? -1 : side->OpenDataChannel(client);
    if (port < 0) {
      server->SendReply(client, server->FormatReply("421 Failed to create socket. (6)"));
      return;
    }
    server->SendReply(client, server->FormatReply("227 Entering Passive Mode (%s,%u,%u)", address.c_str(),
                                                  static_cast<unsigned>(port) / 256,
                                                  static_cast<unsigned>(port) % 256));
    return;
  }
  // A new PASV ends the data session of the last one.
  client->OnCloseDataConnection();
  if (side == nullptr || !side->AssignDataServer(client)) {
    server->SendReply(client, server->FormatReply("421 Failed to create socket. (6)"));
    return;
  }
  unsigned port = static_cast<unsigned>(client->port_in_use());
  server->SendReply(client, server->FormatReply("227 Entering Passive Mode (%s,%u,%u) (%s)", address.c_str(),
                                                port >> 8, port & 0xFF, client->GetSessionId().c_str()));
}

void processPORT(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  if (!server->RequireLogin(client)) return;
  // Exactly six fields (h1,h2,h3,h4,p1,p2); the values are not used.
  size_t fields = 1;
  for (char c : argument) {
    if (c == ',') ++fields;
  }
  server->SendReply(client, server->FormatReply(fields == 6 ? "200 Port command successful."
                                                            : "501 Syntax error. (16)"));
}

}  // namespace strova
