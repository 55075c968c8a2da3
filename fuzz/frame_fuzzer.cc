// The inbound frame assembly of the command connection, fed as a socket would
// feed it: each receive brings at most the bytes its descriptor asks for, in
// pieces whose sizes the input chooses. The frames assembled must be exactly
// those of a plain reading of the stream, every descriptor must lie inside the
// buffer, and a length beyond the buffer must be refused. Each payload then
// goes the rest of the loop's way: CommandLineOf and SplitCommandLine.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ftp/command_line.h"
#include "ftp/command_server.h"
#include "fuzz/fuzz_check.h"
#include "net/frame.h"
#include "net/io_buffer.h"

namespace strova {
namespace {

// The frames of a stream read the simple way, and whether it ends with a
// length that no buffer holds.
std::vector<std::string> ReferenceFrames(const uint8_t* data, size_t size, bool* oversize) {
  std::vector<std::string> frames;
  *oversize = false;
  size_t pos = 0;
  while (size - pos >= static_cast<size_t>(kLengthFieldSize)) {
    uint32_t length = ReadLengthField(reinterpret_cast<const char*>(data + pos));
    if (length > static_cast<uint32_t>(kMaxFramePayload)) {
      *oversize = true;
      break;
    }
    if (size - pos - kLengthFieldSize < length) break;
    frames.emplace_back(reinterpret_cast<const char*>(data + pos + kLengthFieldSize), length);
    pos += kLengthFieldSize + length;
  }
  return frames;
}

void CheckLine(const std::string& payload) {
  std::string line = CCommandServer::CommandLineOf(payload, false);
  CommandLine split = SplitCommandLine(line);
  FUZZ_CHECK(split.argument.find('\r') == std::string::npos);
  for (char c : split.command) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  FUZZ_CHECK(split.command.size() + split.argument.size() <= line.size());
}

}  // namespace
}  // namespace strova

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace strova;
  if (size < 2) return 0;
  // The first two bytes seed the sizes of the receives.
  uint32_t seed = data[0] | (data[1] << 8);
  data += 2;
  size -= 2;

  bool oversize = false;
  std::vector<std::string> expected = ReferenceFrames(data, size, &oversize);

  std::vector<char> area(kIoBufferSize);
  IoBuffer buffer(kIoBufferRecv, area.data());
  ResetRecvBuffer(&buffer);
  std::vector<std::string> frames;
  bool refused = false;
  size_t pos = 0;
  while (pos < size && !refused) {
    FUZZ_CHECK(buffer.descriptor_buf >= buffer.data);
    FUZZ_CHECK(buffer.descriptor_len > 0);
    FUZZ_CHECK(buffer.descriptor_buf + buffer.descriptor_len <= buffer.data + kIoBufferSize);
    seed = seed * 1103515245u + 12345u;
    size_t piece = 1 + (seed >> 16) % 64;
    if ((seed & 3) == 0) piece = buffer.descriptor_len;  // often a whole receive
    size_t n = std::min({piece, static_cast<size_t>(buffer.descriptor_len), size - pos});
    std::memcpy(buffer.descriptor_buf, data + pos, n);
    pos += n;
    buffer.done += static_cast<int32_t>(n);
    std::string payload;
    switch (AssembleFrame(&buffer, &payload)) {
      case FrameResult::kIncomplete:
        break;
      case FrameResult::kComplete:
        FUZZ_CHECK(payload.size() <= static_cast<size_t>(kMaxFramePayload));
        CheckLine(payload);
        frames.push_back(std::move(payload));
        break;
      case FrameResult::kOversize:
        refused = true;
        break;
    }
  }
  FUZZ_CHECK(frames == expected);
  // A refused length is refused as soon as its field is whole.
  FUZZ_CHECK(refused == oversize);
  return 0;
}
