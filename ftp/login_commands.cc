// The commands that open a session: USER names the member, PASS checks the
// password and, when the member may reach its current folder, logs the
// session in; TYPE answers the transfer type (every transfer is binary).
#include <cctype>
#include <chrono>
#include <memory>

#include "db/db_master.h"
#include "db/folder_authority.h"
#include "ftp/client_data.h"
#include "ftp/command_audit.h"
#include "ftp/command_handlers.h"
#include "ftp/command_server.h"
#include "ftp/ftp_metrics.h"
#include "ftp/login_guard.h"
#include "ftp/server_settings.h"
#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "net/stream_socket.h"
#include "store/directory_manager.h"
#include "store/folder_permission.h"

namespace strova {
namespace {

// A connection ends after this many refused passwords.
constexpr int32_t kRefusedLoginsBeforeClose = 5;

// The right letter of the login reply.
const char* RightLetter(int32_t authority) {
  if (authority == AUTHORITY_WRITE) return "W";
  if (authority == AUTHORITY_DELETE) return "D";
  return "R";
}

// Answers a refused PASS: the session goes on with the member it had (its
// user id names that member again).
void RefuseLogin(CLIENT_DATA* client, CCommandServer* server, const std::string& reply) {
  if (client->m_nState == kClientLoggedIn) client->SetUserId(client->m_strLoggedInUserId);
  NoteAuditReply(client, ReplyCodeOf(reply));
  server->SendReply(client, server->FormatReply("%s", reply.c_str()));
}

// Answers a wrong member id or password: counted for the member id and the
// address (CLoginGuard), logged at most once a second, answered after a delay
// during which the connection runs no further command (the workers go on
// with the others), and the connection closed after a few of them.
void RefusePassword(CLIENT_DATA* client, CCommandServer* server, const std::string& user_id,
                    const std::string& reply) {
  const auto now = CLoginGuard::Clock::now();
  const std::string address = client->PeerAddress();
  int32_t refused = 0;
  const std::chrono::milliseconds delay = GetLoginGuard().OnRefused(user_id, address, now, &refused);
  int32_t unlogged = 0;
  if (GetLoginGuard().ShouldLog(now, &unlogged)) {
    WriteServiceLog(kLogLoginRefused,
                    "CCommandServer::processPassWordCheck", LogText(user_id).c_str(),
                    address.c_str(), refused,
                    unlogged == 0 ? ""
                                  : (", " + std::to_string(unlogged) +
                                     " more refused since the last line").c_str());
  }
  server->HoldConnection(client, client->m_nCommandConnection.load(), delay);
  RefuseLogin(client, server, reply);
  if (++client->m_nRefusedLogins >= kRefusedLoginsBeforeClose) server->CloseClientAfterSend(client);
}

}  // namespace

void processUSER(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  client->SetUserId(argument);
  server->SendReply(client, server->FormatReply("331 Password required for %s", argument.c_str()));
  // The address is not used further; a failed look-up is only logged.
  if (client->m_pSocket == nullptr || client->PeerAddress().empty()) {
    WriteServiceLog(kLogUserPeerAddressFailed, client->LogUserId().c_str());
  }
}

void processPassWordCheck(CLIENT_DATA* client, CCommandServer* server,
                          const std::string& argument) {
  if (!server->settings().IsLoginAllowed()) {
    NoteAuditReply(client, 530);
    server->SendReply(client,
                      server->FormatReply("530 Not logged in, Strova2 is not available. (23)"));
    GetFtpMetrics().CountRefusal(LoginRefusal::kUnavailable);
    return;
  }
  const std::string user_id = client->UserId();
  if (user_id.empty()) {
    NoteAuditReply(client, 503);
    server->SendReply(client, server->FormatReply("503 Login with USER first. (2)"));
    return;
  }
  // A member id or address with many refusals waits for its next check,
  // right or wrong, so that no answer tells early whether a guess was right.
  const std::chrono::milliseconds wait = GetLoginGuard().WaitBeforeCheck(
      user_id, client->PeerAddress(), CLoginGuard::Clock::now());
  if (wait.count() > 0) {
    server->RunAgainAfter(client, wait);
    return;
  }
  int32_t member_key = 0;
  bool database_failed = false;
  int result = server->Database().CheckLoginAuth(user_id, argument, &member_key, &database_failed);
  if (database_failed) {
    // Not a refused password (the query logged the failure): answered at
    // once and not counted, so an outage neither delays nor closes anyone.
    GetFtpMetrics().CountRefusal(LoginRefusal::kDatabase);
    RefuseLogin(client, server, "530 Not logged in, user not found! (24)");
    return;
  }
  if (result == 0) {
    GetFtpMetrics().CountRefusal(LoginRefusal::kUnknownId);
    RefusePassword(client, server, user_id, "530 Not logged in, user not found! (24)");
    return;
  }
  if (result != 2) {
    GetFtpMetrics().CountRefusal(LoginRefusal::kWrongPassword);
    RefusePassword(client, server, user_id, "530 Not logged in, user or password incorrect! (3)");
    return;
  }
  // The member key is stored only with a successful login, so a member
  // refused at the current folder never acts in this session.
  CDirectoryManager* manager = client->directory_manager();
  const std::string current = manager->GetCurrentDir();
  std::string physical;
  // Resolved from the on-disk form: a lower-case twin must not stand in.
  const std::string on_disk = manager->GetCurrentDirOnDisk();
  if (manager->CheckDirPath(member_key, on_disk, true, &physical, false, nullptr) != kPathUsable) {
    GetFtpMetrics().CountRefusal(LoginRefusal::kNoRight);
    RefuseLogin(client, server, "530 Not logged in, Directory not found. (22)");
    return;
  }
  bool unread = false;
  int32_t authority = GetFolderAuthority(member_key, physical, &unread);
  if (unread) {
    // An outage again (the look-up logged it), answered and left uncounted
    // as the password check's own.
    RefuseLogin(client, server, "530 Not logged in, user not found! (24)");
    return;
  }
  if (authority == AUTHORITY_NOACCESS) {
    GetFtpMetrics().CountRefusal(LoginRefusal::kNoRight);
    RefuseLogin(client, server, "530 Not logged in, Permission denied. (21)");
    return;
  }
  // One member cannot hold every slot. The connection may have closed, and
  // its slot been taken, during the checks.
  switch (server->LogInMember(client, client->m_nCommandConnection.load(), member_key)) {
    case CCommandServer::MemberLogin::kRefused:
      GetFtpMetrics().CountRefusal(LoginRefusal::kLimit);
      RefuseLogin(client, server, "530 Not logged in, Permission denied. (21)");
      return;
    case CCommandServer::MemberLogin::kGone:
      return;
    case CCommandServer::MemberLogin::kLoggedIn:
      break;
  }
  client->m_strLoggedInUserId = user_id;
  client->m_nRefusedLogins = 0;
  GetLoginGuard().OnLoggedIn(user_id);
  NoteAuditReply(client, 230);
  GetFtpMetrics().logins_succeeded.Add();
  server->SendReply(client, server->FormatReply("230 User successfully logged in. (\"%s\" : %s)",
                                                current.c_str(), RightLetter(authority)));
  WriteServiceLog(kLogLogin, "CCommandServer::processPassWordCheck", LogText(user_id).c_str());
}

void processTYPE(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  if (!server->RequireLogin(client)) return;
  if (argument.empty()) {
    server->SendReply(client,
                      server->FormatReply("501 Syntax error in parameters or arguments. (16)"));
    return;
  }
  std::string type = argument;
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (type[0] == 'I' || type[0] == 'A') {
    server->SendReply(client, server->FormatReply("200 Type set to %s", type.c_str()));
  } else {
    server->SendReply(client, server->FormatReply(
                                  "501 Parameters invalid. Must be I for binary and A for ASCII type."));
  }
}

}  // namespace strova
