// The transfer commands: RETR, STOR and APPE resolve the path, check the
// member's authority, prepare the session's transfer file and hand the
// transfer to the data side; REST sets where the next download starts. The
// bytes move on the data side, which also answers the end of a transfer.
#include <cinttypes>
#include <cstdint>
#include <limits>
#include <mutex>

#include "db/folder_authority.h"
#include "ftp/client_data.h"
#include "ftp/command_audit.h"
#include "ftp/command_handlers.h"
#include "ftp/command_server.h"
#include "ftp/ftp_metrics.h"
#include "ftp/server_settings.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "store/directory_manager.h"

namespace strova {
namespace {

constexpr char kOpening[] = "150 Opening BINARY mode data connection for file transfer.";
constexpr char kBusy[] = "450 Can't access file. (7)";

// Answers the command with a fixed reply, which its audit line notes.
void Reply(CLIENT_DATA* client, CCommandServer* server, const char* text) {
  NoteAuditReply(client, ReplyCodeOf(text));
  server->SendReply(client, server->FormatReply("%s", text));
}

// A transfer already started on the session's data channel owns the
// transfer file until it ends: a new preparation would close the file under
// it, so the command is refused with the busy reply and the running transfer
// goes on.
bool TransferRunning(CLIENT_DATA* client, CCommandServer* server, const char* method) {
  {
    MutexLock lock(&client->m_csClient);
    if (!client->HasDataChannel() || client->HasIdleDataChannel()) return false;
  }
  WriteServiceLog(kLogTransferRunningRefused, method, client->LogUserId().c_str());
  Reply(client, server, kBusy);
  return true;
}

// A preparation that failed, or found the file in another session's
// transfer, ends the data channel after `reply`.
void RefusePrepared(CLIENT_DATA* client, CCommandServer* server, const char* reply) {
  Reply(client, server, reply);
  client->OnCloseDataConnection();
}

// Resolves the path of an upload: the folder must exist and grant "W" or
// "D". Sends the refusal and returns false otherwise.
bool CheckUploadPath(CLIENT_DATA* client, CCommandServer* server, const std::string& path,
                     std::string* physical) {
  int32_t authority = AUTHORITY_NOACCESS;
  int result = client->directory_manager()->CheckFilePath(client->m_nMemberKey, path, false,
                                                          &authority, physical);
  if (result == kPathFileNotFound) {
    Reply(client, server, "550 File not found. (8)");
    return false;
  }
  if (result == kPathUnread) {
    Reply(client, server, kRowsUnreadReply);
    return false;
  }
  if (result != kPathUsable || (authority != AUTHORITY_WRITE && authority != AUTHORITY_DELETE)) {
    Reply(client, server, "550 Permission denied. (4)");
    return false;
  }
  return true;
}

// Counts a RETR, STOR or APPE that ends without handing a transfer to the
// data side as a refused transfer (FtpMetrics).
class RefusalCount {
 public:
  RefusalCount(TransferDirection direction, const ServerSettings& settings)
      : m_direction(direction), m_settings(settings) {}
  ~RefusalCount() {
    if (m_bStarted) return;
    const bool classic = m_settings.IsClassicDataMode();
    GetFtpMetrics().CountTransfer(m_direction, classic ? TransferPath::kClassic : TransferPath::kDataServer,
                                  TransferResult::kRefused, 0);
  }
  RefusalCount(const RefusalCount&) = delete;
  RefusalCount& operator=(const RefusalCount&) = delete;
  void Started() { m_bStarted = true; }

 private:
  const TransferDirection m_direction;
  const ServerSettings& m_settings;
  bool m_bStarted = false;
};

// Hands the prepared transfer to the data side when the data channel is
// still there and idle; otherwise nothing is sent and the file stays
// prepared. A connection that went while the file was being prepared had its
// close already, which found no file to close: the file is closed here.
void StartPrepared(CLIENT_DATA* client, CCommandServer* server, const std::string& reply,
                   int32_t mode, RefusalCount* count) {
  MutexLock lock(&client->m_csClient);
  if (client->m_nState.load() == kClientClosed ||
      client->connection() != client->m_nCommandConnection.load()) {
    client->EndTransfer(CLIENT_DATA::TransferEnd::kClosed);
    return;
  }
  if (!client->HasIdleDataChannel()) return;
  NoteAuditReply(client, 150);
  server->SendReply(client, reply);
  client->StartTransfer(mode);
  count->Started();
}

}  // namespace

void processRETR(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  RefusalCount count(TransferDirection::kDownload, server->settings());
  if (!server->RequireLogin(client)) return;
  CDirectoryManager* manager = client->directory_manager();
  std::string physical;
  int result = manager->CheckFilePath(client->m_nMemberKey, argument, true, nullptr, &physical);
  if (result == kPathFileNotFound) {
    Reply(client, server, "550 File not found. (8)");
    return;
  }
  if (result == kPathUnread) {
    Reply(client, server, kRowsUnreadReply);
    return;
  }
  if (result != kPathUsable) {
    Reply(client, server, "550 Permission denied. (4)");
    return;
  }
  if (TransferRunning(client, server, "CCommandServer::processRETR")) return;
  const int prepared = client->transfer()->SendFileReady(physical);
  if (prepared != kFilePrepared) {
    RefusePrepared(client, server,
                   prepared == kFileBusy ? kBusy : "426 Connection closed; transfer aborted. (9)");
    return;
  }
  StartPrepared(client, server, server->FormatReply(kOpening), TRANSFERMODE_SEND, &count);
}

void processSTOR(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  RefusalCount count(TransferDirection::kUpload, server->settings());
  if (!server->RequireLogin(client)) return;
  std::string physical;
  if (!CheckUploadPath(client, server, argument, &physical)) return;
  if (TransferRunning(client, server, "CCommandServer::processSTOR")) return;
  // The upload goes to a hidden file that replaces the target only when
  // whole; a pending upload of the name keeps its contents until it starts.
  if (client->transfer()->RecvFileReady(client->m_nMemberKey, physical) != kFilePrepared) {
    RefusePrepared(client, server, kBusy);
    return;
  }
  StartPrepared(client, server, server->FormatReply(kOpening), TRANSFERMODE_RECEIVE, &count);
}

void processAPPE(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  RefusalCount count(TransferDirection::kUpload, server->settings());
  if (!server->RequireLogin(client)) return;
  std::string physical;
  if (!CheckUploadPath(client, server, argument, &physical)) return;
  if (TransferRunning(client, server, "CCommandServer::processAPPE")) return;
  // Without a data channel nothing is opened or created.
  if (!client->HasDataChannel()) return;
  if (client->transfer()->AppendFileReady(client->m_nMemberKey, physical) != kFilePrepared) {
    RefusePrepared(client, server, kBusy);
    return;
  }
  // Read under the file's lock: a connection that goes meanwhile closes the
  // transfer file, and its counters, from its loop thread.
  const int64_t offset = static_cast<int64_t>(Transfer::Lock(client->transfer()).size());
  StartPrepared(client, server,
                server->FormatReply(
                    "150 Opening data channel for file transfer, restarting at offset %" PRId64,
                    offset),
                TRANSFERMODE_RECEIVE, &count);
}

void processREST(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  if (!server->RequireLogin(client)) return;
  // Digits only; an empty argument is 0, and a value beyond the signed
  // 64-bit range is held at its largest value.
  int64_t offset = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (char c : argument) {
    if (c < '0' || c > '9') {
      server->SendReply(client,
                        server->FormatReply("501 Bad parameter. Numeric value required. (10)"));
      return;
    }
    const int digit = c - '0';
    offset = offset > (kMax - digit) / 10 ? kMax : offset * 10 + digit;
  }
  client->transfer()->SetRestartOffset(offset);
  server->SendReply(client,
                    server->FormatReply("350 Rest supported. Restarting at %" PRId64, offset));
}

}  // namespace strova
