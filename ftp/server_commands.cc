// Commands the server core answers itself.
#include "ftp/command_handlers.h"
#include "ftp/command_server.h"

namespace strova {

void processSYST(CLIENT_DATA* client, CCommandServer* server, const std::string& /*argument*/) {
  server->SendReply(client,
                    server->FormatReply("215 Windows emulated by  Brelvox's Strova2 Easy FTP Server."));
}

// Starts a reload of the group map; no reply, with or without login.
void processRELOAD_GROUP_MAP(CLIENT_DATA* /*client*/, CCommandServer* server,
                             const std::string& /*argument*/) {
  server->ReloadGroupMap();
}

}  // namespace strova
