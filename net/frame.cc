#include "net/frame.h"

#include <cstring>

#include "wire/packet_buffer.h"

namespace strova {

void WriteLengthField(char* out, int32_t length) {
  CMemWriter writer(out, kLengthFieldSize);
  // The high word is the sign extension of the length (0 for every valid one).
  writer.WriteInt64(static_cast<uint64_t>(static_cast<int64_t>(length)));
}

uint32_t ReadLengthField(const char* in) {
  // Only the low word counts.
  CMemReader reader(in);
  uint32_t low = 0;
  reader.ReadInt32(&low);
  return low;
}

void ResetRecvBuffer(IoBuffer* buffer) {
  buffer->done = 0;
  buffer->total = kLengthFieldSize;
  buffer->Describe(0, kLengthFieldSize);
}

namespace {

// total for the frame whose length field starts the buffer; -1 when too long.
int32_t FrameTotal(const IoBuffer& buffer) {
  uint32_t length = ReadLengthField(buffer.data);
  if (length > static_cast<uint32_t>(kMaxFramePayload)) return -1;
  return static_cast<int32_t>(length) + kLengthFieldSize;
}

}  // namespace

FrameResult AssembleFrame(IoBuffer* buffer, std::string* payload) {
  if (buffer->done < buffer->total) {
    buffer->Describe(buffer->done, buffer->total - buffer->done);
    return FrameResult::kIncomplete;
  }
  if (buffer->total == kLengthFieldSize || buffer->total == 0) {
    int32_t total = FrameTotal(*buffer);
    if (total < 0) return FrameResult::kOversize;
    buffer->total = total;
    if (buffer->done < buffer->total) {
      buffer->Describe(buffer->done, buffer->total - buffer->done);
      return FrameResult::kIncomplete;
    }
  }
  payload->assign(buffer->data + kLengthFieldSize, buffer->total - kLengthFieldSize);
  // Receives never ask beyond the frame, so done == total here; bytes beyond
  // it would start the next frame.
  int32_t rest = buffer->done - buffer->total;
  if (rest > 0) std::memmove(buffer->data, buffer->data + buffer->total, rest);
  buffer->done = rest;
  if (rest < kLengthFieldSize) {
    buffer->total = kLengthFieldSize;
  } else {
    int32_t total = FrameTotal(*buffer);
    if (total < 0) return FrameResult::kOversize;
    buffer->total = total;
  }
  buffer->Describe(buffer->done, buffer->total - buffer->done);
  return FrameResult::kComplete;
}

}  // namespace strova
