// IoBuffer: the per-connection buffer of the connection engines, one for
// receiving and one for sending, allocated once per slot. A receive or send is
// always posted for the descriptor (an address inside data and a length), and
// done/total track how much of the current frame has moved.
#pragma once

#include <cstdint>

namespace strova {

// Data bytes of one I/O buffer; also the largest message payload.
constexpr int32_t kIoBufferSize = 30720;
// The length field in front of every frame.
constexpr int32_t kLengthFieldSize = 8;
// The largest payload whose frame (length field included) fits one buffer.
constexpr int32_t kMaxFramePayload = kIoBufferSize - kLengthFieldSize;

constexpr uint32_t kIoBufferRecv = 0;
constexpr uint32_t kIoBufferSend = 1;

struct IoBuffer {
  // data_area: kIoBufferSize bytes owned by the caller, alive as long as this.
  IoBuffer(uint32_t buffer_kind, char* data_area) : data(data_area), kind(buffer_kind) {}
  IoBuffer(const IoBuffer&) = delete;
  IoBuffer& operator=(const IoBuffer&) = delete;

  // Points the descriptor at data + offset for length bytes.
  void Describe(int32_t offset, int32_t length) {
    descriptor_buf = data + offset;
    descriptor_len = static_cast<uint32_t>(length);
  }

  // kIoBufferSize bytes: the received frame, or the frame being sent.
  char* const data;
  // The part of data that the next post reads into or sends from.
  uint32_t descriptor_len = 0;
  char* descriptor_buf = nullptr;
  // Receive: bytes of the current frame that must be present (8 while only the
  // length field is awaited). Send: bytes of the frame to send.
  int32_t total = 0;
  // Bytes received or sent so far.
  int32_t done = 0;
  const uint32_t kind;
};

}  // namespace strova
