// CDataPath: the data path a session opened with PASV, as the session record
// holds it. Two kinds implement it: the classic data channel
// (transfer/async_data_sock), which listens on a passive port of its own, and
// the data-server path (ftp/data_server_path), a session id on one of the
// data servers. The record owns the path it opened; deleting the path ends
// it: the classic channel closes its sockets and gives its port back, the
// data-server path takes its id out of the index and resets the data session
// that claimed it.
#pragma once

#include <cstdint>
#include <string>

#include "ftp/ftp_metrics.h"
#include "ftp/line_record.h"

namespace strova {

class CDataPath {
 public:
  virtual ~CDataPath() = default;
  // One of the TRANSFERMODE_ values, 0 before StartTransfer.
  virtual int32_t TransferMode() const = 0;
  // The port the client connects to.
  virtual int32_t Port() const = 0;
  // The session id the client names on its data connection; empty for a
  // path that has none (the classic channel).
  virtual std::string SessionId() const = 0;
  // Which path a transfer took, for the metrics.
  virtual TransferPath Kind() const = 0;
  // Appends a copy of a listing line to the path's queue.
  virtual void AddLine(const LINE_RECORD& line) = 0;
  virtual bool IsLineQueueEmpty() const = 0;
  // The command side has prepared a transfer (every listing line queued, or
  // the transfer file ready): the path takes the mode (a TRANSFERMODE_
  // value) and starts it: listing and download by sending, upload by
  // receiving, as soon as the client's data connection is there. Called
  // under the client's lock.
  virtual void StartTransfer(int32_t mode) = 0;
  // Writes the service log's line about the path's close; user_id names the
  // session's member (LogUserId).
  virtual void LogClose(const std::string& user_id) const = 0;
};

}  // namespace strova
