// The client side of the command channel: connects, reads the welcome, sends
// command lines and reads replies, in the service's encoded mode (every line
// and reply a cipher token inside a length-framed message) or its plain test
// mode (lines still framed; replies as bare text ending in CR LF and a zero
// byte). The cipher key must have been set in this process beforehand.
#pragma once

#include <cstdint>
#include <string>

#include "client/frame_socket.h"

namespace strova {

enum class ChannelMode { kEncoded, kPlain };

// One reply of the command channel.
struct CommandReply {
  // The reply text without its line end (decoded in encoded mode).
  std::string text;
  // The leading three-digit code, or 0 when the text does not start with one.
  int code = 0;
  // The bytes as they arrived: the frame's payload (encoded mode) or the text
  // up to and including the zero byte (plain mode).
  std::string wire;
};

class CCommandClient {
 public:
  explicit CCommandClient(ChannelMode mode, int timeout_ms = 10000);
  CCommandClient(const CCommandClient&) = delete;
  CCommandClient& operator=(const CCommandClient&) = delete;

  // Connects and reads the welcome. False with last_error() when the
  // connection fails, no welcome arrives in time, or it is not a 220 reply.
  bool Connect(const std::string& host, uint16_t port);
  const CommandReply& welcome() const { return m_welcome; }

  // Sends one command line (without line end).
  bool Send(const std::string& line);
  // Reads the next reply.
  bool ReadReply(CommandReply* reply);
  // Send, then ReadReply.
  bool Command(const std::string& line, CommandReply* reply);

  // The payload that carries `line`: its token in encoded mode, the line and
  // CR LF in plain mode. Empty with last_error() when the line cannot be
  // encoded.
  bool MakePayload(const std::string& line, std::string* payload);

  // With `on`, every line sent and every reply read is shown on stderr
  // ("--> LINE", "<-- REPLY"), the password masked.
  void set_echo(bool on) { m_bEcho = on; }

  ChannelMode mode() const { return m_mode; }
  int timeout_ms() const { return m_socket.timeout_ms(); }
  // The dotted address of the server this connection reached. Data
  // connections go there too, whatever address a PASV reply names.
  std::string server_address() const { return m_socket.PeerAddress(); }
  // The connection itself, for data that is not a command line and for tests
  // that need to send or read raw bytes.
  CFrameSocket& socket() { return m_socket; }
  const std::string& last_error() const { return m_strError; }

 private:
  bool Fail(const std::string& what);
  bool SocketFail(const char* doing);

  ChannelMode m_mode;
  CFrameSocket m_socket;
  CommandReply m_welcome;
  std::string m_strError;
  bool m_bEcho = false;
};

// A command line as it is shown: "PASS ****" for any PASS line.
std::string ShownCommandLine(const std::string& line);

// The leading three-digit code of a reply text, or 0.
int ReplyCode(const std::string& text);

}  // namespace strova
