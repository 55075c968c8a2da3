// Packet: one item of a client slot's strand: a whole message, the start of
// a connection, or an event the server posted for the client (a local
// command of the data side).
#pragma once

#include <cstdint>
#include <string>

namespace strova {

struct Packet {
  // The payload; its size is the message length (at most kIoBufferSize). Bytes
  // beyond it read as zero, as in a zero-filled buffer.
  std::string payload;
  int32_t index = -1;
  // The connection of the slot the message came from (its socket's
  // generation), so that a message of a closed connection is never taken for
  // one of the next connection in the same slot.
  uint64_t connection = 0;
  enum class Kind {
    kMessage,
    // A connection has taken the slot; it runs before any message of that
    // connection.
    kConnectionStart,
    // An event posted for the connection (code and data_serial); the
    // payload is empty.
    kEvent,
  };
  Kind kind = Kind::kMessage;
  int32_t code = 0;
  uint64_t data_serial = 0;
};

// What a queued message costs in memory, as counted against its client's
// bound: its payload and the record it travels in, so that a flood of tiny
// or empty messages counts too.
inline int64_t PacketCost(size_t payload_size) {
  return static_cast<int64_t>(payload_size + sizeof(Packet));
}

}  // namespace strova
