// Packet: one whole message and the client slot it came from, as the worker
// thread receives it.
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
  // True for the marker that a connection has taken the slot; it reaches the
  // worker before any message of that connection.
  bool connection_start = false;
  // True for the marker that a hold of the connection (HoldConnection) has
  // ended: the messages it kept waiting run now.
  bool hold_ended = false;
  // True for the marker that the slot's unsent replies have drained below
  // their bound: the worker runs the messages it held back for it.
  bool resume = false;
};

// What a queued message costs in memory, as counted against its client's
// bound: its payload and the record it travels in, so that a flood of tiny
// or empty messages counts too.
inline int64_t PacketCost(size_t payload_size) {
  return static_cast<int64_t>(payload_size + sizeof(Packet));
}

}  // namespace strova
