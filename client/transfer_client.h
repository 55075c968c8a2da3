// Whole transfers on a logged-in command connection: PASV, the command, its
// preliminary reply, the data connection over whichever path the PASV reply
// names (see client/data_connection.h), the data, and the closing reply.
//
// The order on the wire: PASV; on the classic path the data connection is
// opened right after it; REST first when a download restarts; the command
// and its 1xx reply; on the data-server path the data connection is opened
// now and names its session id; the data; the data connection is closed
// (the data server ends a finished session when the client closes); then
// the closing reply ("226 Transfer complete.", "426 ...", "450 ...").
//
// Each call returns true when the exchange ran its course, whatever the
// server answered: a refused PASV, REST or command ends it early with that
// reply as the closing reply, and an upload the server stopped taking (its
// data connection cut, a 4xx or 5xx reply other than 426 after it) ends
// with that reply. It returns false with last_error() when the
// client could not carry it out: the connection broke or timed out, a reply
// or the data did not have the expected form, the data stream ended short of
// its count, the data server refused the session id (no closing reply comes
// then, and none is read). The result holds every reply that arrived either
// way, so a test can check the closing reply of a cut transfer too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/command_client.h"
#include "client/data_connection.h"
#include "client/transfer_stream.h"

namespace strova {

// The course of one transfer.
struct TransferResult {
  CommandReply pasv_reply;
  PasvReply pasv;  // what pasv_reply announced, when it was a 227
  // The command's 1xx reply ("150 Opening BINARY mode data connection for
  // file transfer.", or the restart form of APPE); code 0 when none came.
  CommandReply preliminary;
  // The reply that ended the exchange: the refusal of PASV, REST or the
  // command, or the reply after the data; code 0 when none was read.
  CommandReply closing;
  // The data ended the way a whole transfer ends on this path and mode (see
  // client/data_connection.h). On the plain classic path, which carries no
  // count, only the closing reply tells a whole download from a cut one.
  bool data_complete = false;
  // The data server answered "FAIL" to the session id.
  bool session_refused = false;
  // Stopped by Ctrl-C (client/interrupt.h) with the command connection
  // back in step; data_complete is then false.
  bool interrupted = false;
  // Stream bytes moved (downloads and uploads).
  uint64_t bytes = 0;
  // Listings: the lines, decoded, without "LIST_END"; and whether it came.
  std::vector<std::string> lines;
  bool list_end = false;

  // The data moved whole and the server confirmed it with a 2xx reply.
  bool succeeded() const { return data_complete && closing.code / 100 == 2; }
};

class CTransferClient {
 public:
  // Runs transfers on `command`, which must be connected (and, for the
  // transfer commands, logged in) and outlive this object. The cipher key
  // must be set in this process in both modes when the server uses data
  // servers: the session id travels encoded in plain mode too.
  explicit CTransferClient(CCommandClient* command) : m_pCommand(command) {}
  CTransferClient(const CTransferClient&) = delete;
  CTransferClient& operator=(const CTransferClient&) = delete;

  // Sends PASV. True when a 227 reply of either form arrived (*pasv then
  // holds what it announced); false otherwise, with *reply holding the
  // server's answer when one came.
  bool Pasv(PasvReply* pasv, CommandReply* reply);

  // command is "LIST", "LTPN" or "NLST"; path is sent as its argument when
  // not empty.
  bool List(const std::string& command, const std::string& path, TransferResult* result);
  // RETR path into sink; restart_offset above 0 sends "REST <offset>" first.
  bool Retrieve(const std::string& path, uint64_t restart_offset, CDataSink* sink,
                TransferResult* result);
  // STOR path from source.
  bool Store(const std::string& path, CDataSource* source, TransferResult* result);
  // APPE path from source.
  bool Append(const std::string& path, CDataSource* source, TransferResult* result);

  const std::string& last_error() const { return m_strError; }

 private:
  enum class Direction { kListing, kDownload, kUpload };

  // The whole exchange for `line`, moving data in `direction`.
  bool Run(const std::string& line, Direction direction, CDataSink* sink, CDataSource* source,
           TransferResult* result);
  bool MoveData(CDataConnection* data, Direction direction, CDataSink* sink,
                CDataSource* source, TransferResult* result);
  // After a classic listing or download stopped by Ctrl-C: the server sends
  // no reply for a data connection the client closed, unless it had already
  // sent everything ("226 Transfer complete."). PWD, and every reply up to
  // its own, puts the command connection back in step either way; the
  // reply before it, if any, becomes the closing reply. (The data server
  // and uploads always answer, "426 Connection closed; transfer aborted.
  // (9)" or 226, and that reply is read as usual.)
  bool Resynchronise(TransferResult* result);
  bool Fail(const std::string& what);

  CCommandClient* m_pCommand;
  std::string m_strError;
};

}  // namespace strova
