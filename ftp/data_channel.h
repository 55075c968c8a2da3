// CDataChannel: what the session record needs of a classic data connection
// (the data channel socket implements it): its transfer mode and port for the
// close line, and the queue of listing lines it sends.
#pragma once

#include <cstdint>

#include "ftp/line_record.h"

namespace strova {

class CDataChannel {
 public:
  virtual ~CDataChannel() = default;
  // One of the TRANSFERMODE_ values.
  virtual int32_t TransferMode() const = 0;
  virtual int32_t Port() const = 0;
  // Appends a copy of a listing line to the channel's queue.
  virtual void AddLine(const LINE_RECORD& line) = 0;
  virtual bool IsLineQueueEmpty() const = 0;
  // The command side has prepared a transfer (every listing line queued, or
  // the transfer file ready): the channel takes the mode (a TRANSFERMODE_
  // value) and starts it: listing and download by sending, upload by
  // receiving, as soon as the client's data connection is there. Called
  // under the client's lock.
  virtual void StartTransfer(int32_t mode) = 0;
};

}  // namespace strova
