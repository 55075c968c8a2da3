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
};

}  // namespace strova
