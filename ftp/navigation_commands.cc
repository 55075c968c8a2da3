// The commands that show and change the session's current directory, the
// virtual directory against which every relative path is resolved.
#include "ftp/client_data.h"
#include "ftp/command_handlers.h"
#include "ftp/command_server.h"
#include "store/directory_manager.h"

namespace strova {
namespace {

void ChangeDirectory(CLIENT_DATA* client, CCommandServer* server, const std::string& path) {
  CDirectoryManager* manager = client->directory_manager();
  std::string physical;
  int result = manager->CheckDirPath(client->m_nMemberKey, path, true, &physical, true, nullptr);
  if (result == kPathDirNotFound) {
    server->SendReply(client,
                      server->FormatReply("550 \"%s\": Directory not found. (5)", path.c_str()));
    return;
  }
  if (result == kPathUnread) {
    server->SendReply(client, server->FormatReply("%s", kRowsUnreadReply));
    return;
  }
  if (result == kPathNoAccess) {
    server->SendReply(client, server->FormatReply("550 \"%s\": Permission denied. (4)", path.c_str()));
    return;
  }
  manager->ChangeCurrentDir(physical);
  client->ShowDirectory(manager->GetCurrentDir());
  server->SendReply(client, server->FormatReply("250 \"%s\": is current directory.",
                                                manager->GetCurrentDir().c_str()));
}

}  // namespace

void processPWD(CLIENT_DATA* client, CCommandServer* server, const std::string& /*argument*/) {
  if (!server->RequireLogin(client)) return;
  server->SendReply(client, server->FormatReply("257 \"%s\" is current directory.",
                                                client->directory_manager()->GetCurrentDir().c_str()));
}

// An empty argument goes to CheckDirPath unchanged, whereas LTPN turns it into "/".
void processCWD(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  if (!server->RequireLogin(client)) return;
  ChangeDirectory(client, server, argument);
}

// Moves up by resolving ".." through the same checks as CWD, so a refused parent is answered with
// 550 "..": Permission denied. (4).
void processCDUP(CLIENT_DATA* client, CCommandServer* server, const std::string& /*argument*/) {
  if (!server->RequireLogin(client)) return;
  ChangeDirectory(client, server, "..");
}

}  // namespace strova
