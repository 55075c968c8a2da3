// The handlers of the command table, one group per source file.
#pragma once

#include <string>

namespace strova {

class CCommandServer;
class CLIENT_DATA;

// server_commands.cc: commands answered by the server core itself.
void processSYST(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processRELOAD_GROUP_MAP(CLIENT_DATA* client, CCommandServer* server,
                             const std::string& argument);

}  // namespace strova
