// The client side of one data connection: the PASV reply that announces it,
// and CDataConnection, which carries one listing, download or upload over
// either data path of the server, in the framing of the channel's mode.
//
// The two paths and how each transfer ends on them:
//
//   classic (PASV without a session id): the client connects to the PASV
//   port; no hand-shake.
//     encoded: every listing line is a frame (8-byte length header, the
//       line's token and a zero byte); the last line is "LIST_END". A
//       download is one length header with the byte count, then the bytes;
//       an upload likewise.
//     plain: no headers at all. Listing lines are text, CR LF and a zero
//       byte each, and the listing ends when the server closes; a download
//       ends when the server closes (orderly or with a reset, as the
//       service closes its sockets), so only the closing reply tells a
//       whole download from a cut one; an upload ends when the client
//       closes (here: shuts down its sending side).
//
//   data server (PASV with a session id): the client connects, sends the
//   session id's token as one frame (in plain mode too, so the cipher key
//   must be set in both modes) and reads one frame holding "SUCCESS" or
//   "FAIL" as the reply formatter writes it (token, or text and CR LF) and a
//   zero byte. Then, in both modes:
//     listing: one frame per line as above (token or text with CR LF); in
//       encoded mode the last line is "LIST_END". A plain-mode listing has
//       no last line, and the server may keep the connection open after it:
//       the end is the server's close, or the closing reply on the command
//       connection, after which the client shuts down its sending side and
//       reads what is still on the way until the server closes.
//     download: one length header with the bytes still to send, then the
//       bytes; a file with nothing to send gives no header, only the close
//       (so a close before any header byte reads as an empty download).
//     upload: one length header with the byte count, then the bytes.
//
// Where the wire carries a count (or "LIST_END"), a close before it is an
// error: a cut transfer is never reported as whole. A listing that ends by a
// close with no line at all is empty (the server queues nothing, not even
// "LIST_END", for a folder it cannot read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/command_client.h"
#include "client/frame_socket.h"
#include "client/transfer_stream.h"

namespace strova {

// Block size of file data in either direction.
constexpr size_t kDataBlockSize = 1 << 20;

// What a PASV reply announced.
struct PasvReply {
  // The announced address, dotted; empty when the server named none. Only
  // informative: data connections go to the command connection's address.
  std::string host;
  uint16_t port = 0;
  // The data-server session id (11 to 32 characters 0-9, A-F); empty for a
  // classic data connection.
  std::string session_id;

  bool data_server() const { return !session_id.empty(); }
};

// Parses "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", optionally followed
// by " (SESSIONID)"; the port is p1 * 256 + p2. False for any other text.
bool ParsePasvReply(const std::string& text, PasvReply* out);

class CDataConnection {
 public:
  // The data connection announced by `pasv` on `command`'s connection, which
  // must outlive it. Mode and timeout are the command connection's.
  CDataConnection(CCommandClient* command, const PasvReply& pasv);
  CDataConnection(const CDataConnection&) = delete;
  CDataConnection& operator=(const CDataConnection&) = delete;

  // Connects to the command connection's server address at the PASV port.
  bool Connect();

  // Data-server path: sends the session id and reads the answer. False on
  // "FAIL" (session_refused() is then true) and on any other failure.
  bool OpenSession();
  bool session_refused() const { return m_bRefused; }

  // Receives a listing; *lines gets the line texts without their line ends,
  // decoded in encoded mode, without "LIST_END". *list_end tells whether the
  // "LIST_END" line came.
  bool ReceiveListing(std::vector<std::string>* lines, bool* list_end);
  // Receives a download into sink. False when the server ended the stream
  // short of its count, the sink failed, or the connection broke.
  bool ReceiveFile(CDataSink* sink);
  // Sends source as an upload, then shuts down the sending side (the end of
  // a plain-mode classic upload). False when the source ran dry before its
  // Size() or failed (the connection is then reset, so the server sees an
  // abort) or the connection broke.
  bool SendFile(CDataSource* source);

  // Stream bytes received or sent so far.
  uint64_t bytes() const { return m_nBytes; }
  // The count of the download's length header (0 when none came).
  uint64_t announced() const { return m_nAnnounced; }

  void Close() { m_socket.Close(); }
  // The connection itself, for tests that read or cut the stream by hand.
  CFrameSocket& socket() { return m_socket; }
  const std::string& last_error() const { return m_strError; }

 private:
  bool Fail(const std::string& what);
  // A failed read or send, named by what was being done.
  bool SocketFail(const std::string& doing);
  bool Counted() const;
  // Waits for the next listing byte or the server's close; in plain mode on
  // the data-server path also notices the closing reply (see above).
  bool NextListingByte(bool* ended);
  // The line text of one received line record.
  bool LineOfRecord(const std::string& record, std::string* line);
  // The text of the data server's answer to the session id.
  bool AnswerText(const std::string& payload, std::string* text);

  CCommandClient* m_pCommand;
  PasvReply m_pasv;
  CFrameSocket m_socket;
  uint64_t m_nBytes = 0;
  uint64_t m_nAnnounced = 0;
  bool m_bRefused = false;
  bool m_bReplySeen = false;  // the closing reply is waiting on the command connection
  std::string m_strError;
};

}  // namespace strova
