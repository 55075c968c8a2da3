// One connection of the strova2 program: the command connection with the
// cipher key set, logged in, and the transfers on it. Every call reports a
// failure on stderr itself and answers with the exit code it stands for
// (client/exit_codes.h), so subcommands and the shell report alike.
#pragma once

#include <string>

#include "client/command_client.h"
#include "client/connection_options.h"
#include "client/transfer_client.h"

namespace strova {

class CClientSession {
 public:
  explicit CClientSession(const ConnectionSettings& settings);
  CClientSession(const CClientSession&) = delete;
  CClientSession& operator=(const CClientSession&) = delete;

  // Sets the cipher key and connects (the welcome read).
  int Connect();
  // Connect, then USER and PASS.
  int Open(const std::string& password);

  // Sends `line`; kExitOk when the reply's code lies in `expected_class`
  // (2 for 2xx, 3 for 3xx), else kExitRefused with the reply on stderr.
  // *reply, when given, gets the reply either way.
  int Command(const std::string& line, int expected_class, CommandReply* reply = nullptr);
  // The exit code of a transfer the library ran (`ran`) or could not carry
  // out; kExitLocalFile for one stopped by Ctrl-C (client/interrupt.h).
  int TransferOutcome(bool ran, const TransferResult& result);

  CCommandClient& command() { return m_command; }
  CTransferClient& transfers() { return m_transfers; }
  bool plain() const { return m_settings.plain; }
  const ConnectionSettings& settings() const { return m_settings; }

 private:
  ConnectionSettings m_settings;
  CCommandClient m_command;
  CTransferClient m_transfers;
};

}  // namespace strova
