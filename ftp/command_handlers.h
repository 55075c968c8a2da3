// The handlers of the command table, one group per source file.
#pragma once

#include <string>

namespace strova {

class CCommandServer;
class CLIENT_DATA;

// The answer to a command whose authority rows could not be read (the
// database is away or out of connections): a transient failure the member
// may retry, not a refusal of a right it may well have.
constexpr char kRowsUnreadReply[] = "450 Can't access file. (7)";

// server_commands.cc: commands answered by the server core itself.
void processSYST(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processRELOAD_GROUP_MAP(CLIENT_DATA* client, CCommandServer* server,
                             const std::string& argument);

// login_commands.cc: opening a session.
void processUSER(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processPassWordCheck(CLIENT_DATA* client, CCommandServer* server,
                          const std::string& argument);
void processTYPE(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);

// data_commands.cc: opening a data path.
void processPASV(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processPORT(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);

// navigation_commands.cc: the current directory (PWD also serves XPWD).
void processPWD(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processCWD(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processCDUP(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);

// change_commands.cc: deleting, making, removing and renaming files and
// directories.
void processDELE(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processMKD(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processRMD(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processDLD(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processRNFR(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processRNTO(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);

// disk_command.cc: the free and total space of the shared tree's volume.
void processDISK(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);

// listing_commands.cc: listings sent over the data channel.
void processLIST(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processLTPN(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);

// transfer_commands.cc: downloads, uploads, appends and the restart offset.
void processRETR(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processSTOR(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processAPPE(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);
void processREST(CLIENT_DATA* client, CCommandServer* server, const std::string& argument);

}  // namespace strova
