// The listing commands: LIST shows the current directory, LTPN a named one
// without changing the current directory. The whole listing is queued for
// the data side before the 150 reply, and the data side then sends it; its
// end is answered by the local command thread.
#include "ftp/client_data.h"
#include "ftp/command_handlers.h"
#include "ftp/command_server.h"
#include "ftp/file_list.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "store/directory_manager.h"

namespace strova {
namespace {

// Lists `path` (empty: the current directory) when the session has an idle
// data channel; without one nothing is sent. A channel that carries a
// running transfer cannot take a listing too: it is refused as a listing
// that cannot be made, and the transfer goes on. `shown` is the directory as
// the refusals name it.
void SendListing(CLIENT_DATA* client, CCommandServer* server, const std::string& path,
                 const std::string& shown, const char* method) {
  MutexLock lock(&client->m_csClient);
  if (!client->HasDataChannel()) return;
  int result = kPathDirNotFound;
  if (client->HasIdleDataChannel()) {
    result = BuildFileList(client->directory_manager(), client, path);
  } else {
    WriteServiceLog(kLogTransferRunningRefused, method, client->LogUserId().c_str());
  }
  if (result == kPathUnread) {
    server->SendReply(client, server->FormatReply("%s", kRowsUnreadReply));
    return;
  }
  if (result == kPathNoAccess) {
    server->SendReply(client,
                      server->FormatReply("550 \"%s\": Permission denied. (4)", shown.c_str()));
    return;
  }
  if (result != kPathUsable) {
    server->SendReply(client,
                      server->FormatReply("550 \"%s\": Directory not found. (5)", shown.c_str()));
    return;
  }
  if (!server->SendReply(
          client,
          server->FormatReply("150 Opening BINARY mode data connection for file transfer."))) {
    WriteServiceLog(kLogSendBufferFailed, method);
  }
  client->StartTransfer(TRANSFERMODE_LIST);
}

}  // namespace

void processLIST(CLIENT_DATA* client, CCommandServer* server, const std::string& /*argument*/) {
  if (client == nullptr) {
    WriteServiceLog(kLogNoClientData, "CCommandServer::processLIST");
    return;
  }
  if (!server->RequireLogin(client)) return;
  SendListing(client, server, "", client->directory_manager()->GetCurrentDir(),
              "CCommandServer::processLIST");
}

void processLTPN(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  if (client == nullptr) {
    WriteServiceLog(kLogNoClientData, "CCommandServer::processLTPN");
    return;
  }
  if (!server->RequireLogin(client)) return;
  // An empty argument names the root, not the current directory.
  SendListing(client, server, argument.empty() ? "/" : argument, argument,
              "CCommandServer::processLTPN");
}

}  // namespace strova
