// Packet: one whole message and the client slot it came from or goes to.
#pragma once

#include <cstdint>
#include <string>

#include "net/locked_queue.h"

namespace strova {

struct Packet {
  // The payload; its size is the message length (at most kIoBufferSize). Bytes
  // beyond it read as zero, as in a zero-filled buffer.
  std::string payload;
  int32_t index = -1;
  // The connection of the slot the message came from (its socket's
  // generation), so that a message of a closed connection is never taken for
  // one of the next connection in the same slot. 0 when it does not matter.
  uint64_t connection = 0;
};

using PacketQueue = LockedQueue<Packet>;

}  // namespace strova
