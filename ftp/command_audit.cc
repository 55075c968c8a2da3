/*
 * Builds the audit line of a command in the client's own record, m_Audit, without a lock, since
 * its steps run on that client's strand. BeginCommandAudit fills the record and NoteAuditReply
 * completes and writes it. m_bAuditing marks the span between begin and end in which a reply, or a
 * StartTransfer, may use the record.
 */
#include "ftp/command_audit.h"

#include <vector>

#include "ftp/client_data.h"
#include "ftp/command_line.h"
#include "ftp/command_table.h"
#include "ftp/strip_quotes.h"
#include "log/audit_log.h"
#include "net/stream_socket.h"
#include "store/path_forms.h"

namespace strova {

bool IsAuditedCommand(int32_t command_id) {
  switch (command_id) {
    case CMD_PASS:
    case CMD_RETR:
    case CMD_STOR:
    case CMD_APPE:
    case CMD_DELE:
    case CMD_MKD:
    case CMD_RMD:
    case CMD_DLD:
    case CMD_RNFR:
    case CMD_RNTO:
      return true;
    default:
      return false;
  }
}

int32_t ReplyCodeOf(std::string_view reply) {
  if (reply.size() < 3) return 0;
  int32_t code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (reply[i] < '0' || reply[i] > '9') return 0;
    // "550" builds up as 5, 55, 550.
    code = code * 10 + (reply[i] - '0');
  }
  return code;
}

std::string AuditPath(const std::string& current_dir, const std::string& argument) {
  const std::string path = NormaliseSlashes(argument);
  std::vector<std::string> names;
  // A relative argument starts from the current directory's names: "../c" in "/a/b" drops b and
  // gives "/a/c". An empty argument names the current directory itself.
  if (path.empty() || path[0] != '/') names = SplitPathNames(NormaliseSlashes(current_dir), '/');
  for (std::string& name : SplitPathNames(path, '/')) {
    if (name == "..") {
      // Surplus ".." stays at the root, so "/../x" gives "/x".
      if (!names.empty()) names.pop_back();
    } else {
      names.push_back(std::move(name));
    }
  }
  std::string out;
  for (const std::string& name : names) out += "/" + name;
  return out.empty() ? "/" : out;
}

void BeginCommandAudit(CLIENT_DATA* client, int32_t command_id, const CommandLine& command) {
  AuditRecord& audit = client->m_Audit;
  audit = AuditRecord();
  audit.command = command.command;
  // PASS is recorded under the id now set, even when the session is already logged in.
  audit.member = command_id == CMD_PASS || client->m_nState != kClientLoggedIn
                     ? client->UserId()
                     : client->m_strLoggedInUserId;
  if (client->m_pSocket != nullptr) audit.peer = client->m_pSocket->PeerAddress();
  if (command_id != CMD_PASS) {
    std::string path = command.argument;
    if ((command_id == CMD_RNFR || command_id == CMD_RNTO) && StripQuotes(&path) == 0) {
      // On a zero result the raw argument is used, whatever StripQuotes left in path.
      path = command.argument;
    }
    audit.path = AuditPath(client->directory_manager()->GetCurrentDir(), path);
  }
  if (command_id == CMD_RNTO) {
    // The path just built is the target; it must move to audit.to before the source replaces it.
    audit.to = audit.path;
    audit.path = client->m_strAuditRenameFrom;
  }
  client->m_nAuditCode = 0;
  client->m_bAuditing = true;
}

void NoteAuditReply(CLIENT_DATA* client, int32_t code) {
  if (!client->m_bAuditing || client->m_nAuditCode != 0) return;
  // Stored before the early returns, so a second reply after a 150 or 350 writes nothing.
  client->m_nAuditCode = code;
  // A transfer handed to the data side writes its line at its end.
  if (code == 150) return;
  AuditRecord& audit = client->m_Audit;
  // An accepted RNFR shows in the line of its RNTO, with both names.
  if (audit.command == "RNFR" && code == 350) {
    // Already resolved, so a directory change before RNTO does not alter the source named.
    client->m_strAuditRenameFrom = audit.path;
    return;
  }
  audit.code = code;
  audit.result = AuditResultOf(code);
  GetAuditLog().Write(audit);
}

void EndCommandAudit(CLIENT_DATA* client) { client->m_bAuditing = false; }

}  // namespace strova
