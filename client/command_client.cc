/*
 * Carries command lines and replies over one socket, in the form set by the mode chosen at
 * construction. A command goes through MakePayload into one frame; a reply is read up to its zero
 * byte or as a frame, turned into text, and then given its code. Connect must come first, as it
 * also reads the welcome, which would otherwise be taken for the reply to the first command.
 * Failures leave their text in m_strError, and a later success does not clear it.
 */
#include "client/command_client.h"

#include <strings.h>

#include <cctype>
#include <cstdio>

#include "wire/cipher_process.h"

namespace strova {

// Builds the number from the left: "220 ready" goes through 2 and 22 to 220. "22" and "2x0" give
// 0, and whatever follows the third digit is not looked at.
int ReplyCode(const std::string& text) {
  if (text.size() < 3) return 0;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) return 0;
    code = code * 10 + (text[i] - '0');
  }
  return code;
}

// The word matches in any letter case, but only alone or before a space: "pass abc" is masked,
// "PASSIVE" is shown whole.
std::string ShownCommandLine(const std::string& line) {
  if (line.size() >= 4 && strncasecmp(line.c_str(), "PASS", 4) == 0 &&
      (line.size() == 4 || line[4] == ' ')) {
    return "PASS ****";
  }
  return line;
}

CCommandClient::CCommandClient(ChannelMode mode, int timeout_ms) : m_mode(mode) {
  m_socket.set_timeout_ms(timeout_ms);
}

bool CCommandClient::Fail(const std::string& what) {
  m_strError = what;
  return false;
}

bool CCommandClient::SocketFail(const char* doing) {
  return Fail(std::string(doing) + ": " + m_socket.last_error());
}

bool CCommandClient::Connect(const std::string& host, uint16_t port) {
  m_welcome = CommandReply();
  if (!m_socket.Connect(host, port, m_socket.timeout_ms())) return Fail(m_socket.last_error());
  if (!ReadReply(&m_welcome)) return false;
  if (m_welcome.code != 220) return Fail("unexpected welcome: " + m_welcome.text);
  return true;
}

bool CCommandClient::MakePayload(const std::string& line, std::string* payload) {
  if (m_mode == ChannelMode::kPlain) {
    *payload = line + "\r\n";
    return true;
  }
  *payload = CCipherProcess::GetInstance()->EncodeText(line);
  // An empty token is the sign of a failed encoding, so an empty line has to be exempt.
  if (payload->empty() && !line.empty()) return Fail("cannot encode the command line (no key?)");
  return true;
}

bool CCommandClient::Send(const std::string& line) {
  std::string payload;
  if (!MakePayload(line, &payload)) return false;
  if (m_bEcho) std::fprintf(stderr, "--> %s\n", ShownCommandLine(line).c_str());
  if (!m_socket.SendFrame(payload)) return SocketFail("sending the command");
  return true;
}

bool CCommandClient::ReadReply(CommandReply* reply) {
  *reply = CommandReply();
  if (m_mode == ChannelMode::kPlain) {
    if (!m_socket.ReadUntil('\0', &reply->wire)) return SocketFail("reading the reply");
    if (reply->wire.size() == 1) {
      // An encoded reply starts with its length field, whose first byte is 0.
      return Fail("empty reply (is the server in encoded mode?)");
    }
    reply->text = reply->wire.substr(0, reply->wire.size() - 1);
    if (reply->text.ends_with("\r\n")) reply->text.resize(reply->text.size() - 2);
  } else {
    if (!m_socket.ReadFrame(&reply->wire)) return SocketFail("reading the reply");
    // The token stops at the first zero byte; if there is none, find gives npos and the whole
    // frame is the token.
    std::string token = reply->wire.substr(0, reply->wire.find('\0'));
    reply->text = CCipherProcess::GetInstance()->DecodeText(token);
    if (reply->text.empty() && !token.empty()) {
      return Fail("the reply does not decode (other key, or a plain-mode server?)");
    }
  }
  reply->code = ReplyCode(reply->text);
  if (m_bEcho) std::fprintf(stderr, "<-- %s\n", reply->text.c_str());
  return true;
}

bool CCommandClient::Command(const std::string& line, CommandReply* reply) {
  return Send(line) && ReadReply(reply);
}

}  // namespace strova
