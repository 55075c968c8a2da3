// DISK: the free and the total bytes of the volume that holds the shared tree.
#include <cinttypes>

#include "ftp/client_data.h"
#include "ftp/command_handlers.h"
#include "ftp/command_server.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "platform/file_system.h"
#include "store/home_directory.h"

namespace strova {

void processDISK(CLIENT_DATA* client, CCommandServer* server, const std::string& /*argument*/) {
  if (!server->RequireLogin(client)) return;
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
  int err = GetHomeFileSystem()->GetDiskSpace(&free_bytes, &total_bytes);
  if (err != kFsSuccess) {
    // The command has no error reply: it reports nothing free of nothing.
    WriteServiceLog(kLogDiskSpaceError, "CCommandServer::processDISK", err);
    free_bytes = 0;
    total_bytes = 0;
  }
  server->SendReply(client, server->FormatReply("250 Disk Size. (%" PRIu64 ", %" PRIu64 ")",
                                                free_bytes, total_bytes));
}

}  // namespace strova
