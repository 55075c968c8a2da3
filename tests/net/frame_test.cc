/*
 * Checks the length field that goes in front of each payload and the assembly of frames from a
 * stream that arrives in pieces. Frame builds the bytes of one message, FeedStream plays the
 * receiving side on a single IoBuffer, and the tests compare the payloads and the requested
 * lengths with what went in.
 */
#include "net/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace strova {
namespace {

std::string Frame(const std::string& payload) {
  std::string out(kLengthFieldSize, '\0');
  WriteLengthField(out.data(), static_cast<int32_t>(payload.size()));
  return out + payload;
}

// Feeds a byte stream to the assembly the way a socket would: each receive
// fills at most the descriptor, in pieces of at most `piece` bytes.
struct Feed {
  std::vector<std::string> frames;
  std::vector<uint32_t> asked;  // descriptor lengths, one per receive
  bool oversize = false;
};

Feed FeedStream(const std::string& stream, size_t piece) {
  std::vector<char> area(kIoBufferSize);
  auto buffer = std::make_unique<IoBuffer>(kIoBufferRecv, area.data());
  ResetRecvBuffer(buffer.get());
  Feed feed;
  size_t pos = 0;
  while (pos < stream.size()) {
    feed.asked.push_back(buffer->descriptor_len);
    // The smallest of three limits wins. With piece 70000 the descriptor decides until the stream
    // runs short, which lets a test see the lengths asked for.
    size_t n = std::min({piece, static_cast<size_t>(buffer->descriptor_len), stream.size() - pos});
    EXPECT_GT(n, 0u);
    // The receive never runs past the buffer.
    EXPECT_LE(buffer->descriptor_buf + n, buffer->data + kIoBufferSize);
    std::memcpy(buffer->descriptor_buf, stream.data() + pos, n);
    pos += n;
    // AssembleFrame gets no byte count of its own, so done has to be advanced before the call.
    buffer->done += static_cast<int32_t>(n);
    std::string payload;
    FrameResult r = AssembleFrame(buffer.get(), &payload);
    if (r == FrameResult::kOversize) {
      feed.oversize = true;
      break;
    }
    if (r == FrameResult::kComplete) feed.frames.push_back(payload);
  }
  return feed;
}

TEST(LengthField, WritesLowWordFirstInNetworkOrder) {
  char out[8];
  WriteLengthField(out, 5);
  EXPECT_EQ(std::string(out, 8), std::string("\0\0\0\x05\0\0\0\0", 8));
  WriteLengthField(out, 30000);
  // 30000 is 0x7530, so the first four bytes are 00 00 75 30 and the upper half stays zero. The
  // explicit size 8 keeps the string from ending at the first zero byte.
  EXPECT_EQ(std::string(out, 8), std::string("\0\0\x75\x30\0\0\0\0", 8));
  EXPECT_EQ(ReadLengthField(out), 30000u);
}

TEST(FrameAssembly, PiecesOfEverySizeGiveTheSameFrames) {
  std::string stream = Frame("USER alice") + Frame("") + Frame(std::string(30712, 'x')) + Frame("PWD");
  // 7, 8 and 9 end just before, at and just after the end of the 8-byte length field; 4096 cuts
  // the long payload into several receives.
  for (size_t piece : {1, 2, 3, 7, 8, 9, 100, 4096, 70000}) {
    Feed feed = FeedStream(stream, piece);
    ASSERT_EQ(feed.frames.size(), 4u) << "piece " << piece;
    EXPECT_EQ(feed.frames[0], "USER alice");
    EXPECT_EQ(feed.frames[1], "");
    EXPECT_EQ(feed.frames[2], std::string(30712, 'x'));
    EXPECT_EQ(feed.frames[3], "PWD");
    EXPECT_FALSE(feed.oversize);
  }
}

TEST(FrameAssembly, AsksForTheLengthFieldThenExactlyThePayload) {
  Feed feed = FeedStream(Frame("SYST") + Frame("NOOP!"), 70000);
  EXPECT_EQ(feed.asked, (std::vector<uint32_t>{8, 4, 8, 5}));
}

TEST(FrameAssembly, OversizedLengthFieldIsRefused) {
  struct Case {
    uint32_t length;
    bool oversize;
  };
  // 30712 is the largest payload accepted; together with its length field it makes 30720 bytes.
  // 0xFFFFFFFF becomes -1 as int32_t and must still count as too long, not as a small value.
  for (Case c : {Case{30712, false}, Case{30713, true}, Case{30720, true}, Case{0xFFFFFFFFu, true}}) {
    std::string stream(8, '\0');
    WriteLengthField(stream.data(), static_cast<int32_t>(c.length));
    // A refused frame is given up before its payload is complete, so 16 bytes are enough and no 4
    // GB string is built.
    stream += std::string(c.oversize ? 16 : c.length, 'y');
    Feed feed = FeedStream(stream, 4096);
    EXPECT_EQ(feed.oversize, c.oversize) << c.length;
    EXPECT_EQ(feed.frames.size(), c.oversize ? 0u : 1u) << c.length;
  }
}

}  // namespace
}  // namespace strova
