/*
 * Carries out the steps of a session and folds their outcomes into exit codes: a command that gets
 * no reply gives kExitConnection, a reply of the wrong class kExitRefused. ClientFail prints the
 * message where the failure is found, so callers only pass the code up.
 */
#include "client/client_session.h"

#include <cstdio>

#include "client/exit_codes.h"
#include "wire/cipher_process.h"

namespace strova {

int ClientFail(int code, const std::string& message) {
  std::fprintf(stderr, "strova2: %s\n", message.c_str());
  return code;
}

// m_transfers gets the address of m_command and is declared after it, so it is destroyed first.
CClientSession::CClientSession(const ConnectionSettings& settings)
    : m_settings(settings),
      m_command(settings.plain ? ChannelMode::kPlain : ChannelMode::kEncoded, settings.timeout_ms),
      m_transfers(&m_command) {
  m_command.set_echo(settings.verbose);
}

int CClientSession::Connect() {
  // Plain mode needs the key too when the server uses data servers: the
  // session id travels encoded.
  if (!m_settings.key_value.empty() &&
      !CCipherProcess::GetInstance()->SetKey(FormatCipherKeyText(m_settings.key_value))) {
    return ClientFail(kExitUsage, "the cipher key could not be set");
  }
  if (!m_command.Connect(m_settings.host, m_settings.port)) {
    return ClientFail(kExitConnection, "cannot connect to " + m_settings.host + ":" +
                                           std::to_string(m_settings.port) + ": " +
                                           m_command.last_error());
  }
  return kExitOk;
}

int CClientSession::Open(const std::string& password) {
  if (int rc = Connect(); rc != kExitOk) return rc;
  CommandReply reply;
  if (int rc = Command("USER " + m_settings.user, 3, &reply); rc != kExitOk) {
    // A refused USER counts as a failed login, the same code as a refused PASS.
    return rc == kExitRefused ? kExitConnection : rc;
  }
  // Sent without the Command wrapper, which would accept any 2xx: only 230 means logged in here.
  if (!m_command.Command("PASS " + password, &reply)) {
    return ClientFail(kExitConnection, m_command.last_error());
  }
  if (reply.code != 230) return ClientFail(kExitConnection, "login refused: " + reply.text);
  return kExitOk;
}

int CClientSession::Command(const std::string& line, int expected_class, CommandReply* reply) {
  CommandReply own;
  if (reply == nullptr) reply = &own;
  if (!m_command.Command(line, reply)) return ClientFail(kExitConnection, m_command.last_error());
  // Integer division leaves the first digit: 331 gives 3, 550 gives 5.
  if (reply->code / 100 != expected_class) return ClientFail(kExitRefused, reply->text);
  return kExitOk;
}

int CClientSession::TransferOutcome(bool ran, const TransferResult& result) {
  // Checked before the closing reply, so a Ctrl-C is not reported as a refusal or a short
  // transfer.
  if (ran && result.interrupted) return ClientFail(kExitLocalFile, "interrupted");
  if (!ran) return ClientFail(kExitConnection, m_transfers.last_error());
  if (result.closing.code / 100 != 2) return ClientFail(kExitRefused, result.closing.text);
  // Even a 2xx closing reply, such as 226, fails when the data is incomplete.
  if (!result.data_complete) return ClientFail(kExitConnection, "the transfer was cut short");
  return kExitOk;
}

}  // namespace strova
