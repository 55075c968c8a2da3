// The commands that open a data path: PASV, which hands out a passive port
// (classic mode) or a data server's port and a session id (data-server
// mode), and PORT, accepted for compatibility only: the server never
// connects to a client.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ftp/client_data.h"
#include "ftp/command_handlers.h"
#include "ftp/command_server.h"
#include "ftp/data_path.h"
#include "ftp/data_side.h"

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
  // The old path goes first: its port may be the one taken again.
  client->OnCloseDataConnection();
  std::unique_ptr<CDataPath> path = side == nullptr ? nullptr : side->OpenDataPath(client);
  if (!path) {
    server->SendReply(client, server->FormatReply("421 Failed to create socket. (6)"));
    return;
  }
  const unsigned port = static_cast<unsigned>(path->Port());
  const std::string session_id = path->SessionId();
  client->SetDataPath(std::move(path));
  std::string address = ReplyAddress(server->PasvAddress());
  // A path with a session id names it for the data connection.
  if (session_id.empty()) {
    server->SendReply(client, server->FormatReply("227 Entering Passive Mode (%s,%u,%u)", address.c_str(),
                                                  port / 256, port % 256));
    return;
  }
  server->SendReply(client, server->FormatReply("227 Entering Passive Mode (%s,%u,%u) (%s)", address.c_str(),
                                                port >> 8, port & 0xFF, session_id.c_str()));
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
