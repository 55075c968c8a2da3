// The framing of the command connection: every inbound frame is an 8-byte
// length field and the payload; the receive buffer is filled by receives that
// ask for exactly the bytes still missing from the current frame.
#pragma once

#include <cstdint>
#include <string>

#include "net/io_buffer.h"

namespace strova {

// Writes the length field of a payload of `length` bytes: low word, then the
// sign extension as high word, each in network byte order.
void WriteLengthField(char* out, int32_t length);
// The payload length of a length field (its low word).
uint32_t ReadLengthField(const char* in);

// Prepares a receive buffer for the length field of a new frame.
void ResetRecvBuffer(IoBuffer* buffer);

enum class FrameResult {
  kIncomplete,  // more bytes are missing; the descriptor asks for them
  kComplete,    // *payload holds one whole frame; the descriptor asks for the next
  kOversize,    // the length field claims more than the buffer holds
};

// Runs after a receive completion advanced buffer->done. Sets the descriptor
// for the next receive (always exactly the missing bytes, never beyond the
// buffer) and reports a complete frame's payload.
FrameResult AssembleFrame(IoBuffer* buffer, std::string* payload);

}  // namespace strova
