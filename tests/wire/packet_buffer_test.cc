/*
 * Checks how packet headers are written to and read from raw byte buffers. A 64-bit length travels
 * as two big-endian words, low word first, and ReadPacketLength turns such a header into a total
 * size that is capped at one buffer. Writer and reader each keep a position that advances only on
 * success, so the tests look at used() and at the untouched bytes after a refusal. The writer is
 * bounded by the size it is given, the reader by one 8-byte header.
 */
#include "wire/packet_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace strova {
namespace {

using Bytes = std::array<uint8_t, 10>;

// 4294967297 is 2^32 + 1, so both words are 1. The last case has a different value in each byte
// and shows that the words are swapped but the bytes within them are not.
TEST(CMemWriterTest, LengthHeaderIsLowWordThenHighWordBigEndian) {
  const std::pair<uint64_t, std::array<uint8_t, 8>> cases[] = {
      {5, {0, 0, 0, 5, 0, 0, 0, 0}},
      {30000, {0, 0, 0x75, 0x30, 0, 0, 0, 0}},
      {4294967297ULL, {0, 0, 0, 1, 0, 0, 0, 1}},
      {0x0102030405060708ULL, {5, 6, 7, 8, 1, 2, 3, 4}},
  };
  for (const auto& [value, wire] : cases) {
    Bytes buffer{};
    CMemWriter writer(buffer.data(), buffer.size());
    ASSERT_TRUE(writer.WriteInt64(value));
    EXPECT_EQ(std::memcmp(buffer.data(), wire.data(), 8), 0) << value;
    uint64_t back = 0;
    CMemReader reader(buffer.data());
    ASSERT_TRUE(reader.ReadInt64(&back));
    EXPECT_EQ(back, value);
  }
}

TEST(CMemWriterTest, TenByteWriterKeepsTwoBytesAfterHeader) {
  Bytes buffer{};
  CMemWriter writer(buffer.data(), buffer.size());
  // The operator writes even a plain int as the full 8-byte header, which leaves 2 of the 10
  // bytes.
  writer << 30000;
  EXPECT_EQ(writer.used(), 8u);
  EXPECT_TRUE(writer.HasRoom(2));
  EXPECT_FALSE(writer.HasRoom(3));
  // Needs 4 bytes where 2 are left. The refusal does not move the position, so the two-byte write
  // below still fits.
  EXPECT_FALSE(writer.WriteInt32(1));
  const uint8_t tail[2] = {0xAB, 0xCD};
  EXPECT_TRUE(writer.WriteBytes(tail, 2));
  EXPECT_FALSE(writer.WriteBytes(tail, 1));
  // Writing zero bytes succeeds even when the buffer is full.
  EXPECT_TRUE(writer.WriteBytes(tail, 0));
  EXPECT_EQ(buffer[8], 0xAB);
  EXPECT_EQ(buffer[9], 0xCD);
}

TEST(CMemWriterTest, WriteThatDoesNotFitWritesNothing) {
  Bytes buffer;
  buffer.fill(0xEE);
  CMemWriter writer(buffer.data(), buffer.size());
  ASSERT_TRUE(writer.WriteInt32(0x01020304));
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[3], 4);
  EXPECT_FALSE(writer.WriteInt64(7));  // 6 bytes left
  // The operator's outcome is not checked here; that the write was dropped shows only in used()
  // and the unchanged bytes.
  writer << 7;
  EXPECT_EQ(writer.used(), 4u);
  for (size_t i = 4; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << i;

  uint8_t seven[7];
  std::memset(seven, 0xEE, sizeof(seven));
  CMemWriter small(seven, sizeof(seven));
  EXPECT_FALSE(small.WriteInt64(1));
  EXPECT_EQ(small.used(), 0u);
  for (uint8_t b : seven) EXPECT_EQ(b, 0xEE);
  EXPECT_FALSE(small.WriteBytes(seven, 0xFFFFFFFFu));
}

TEST(CMemReaderTest, ReadsOneHeaderOnly) {
  // The array holds two headers, but the reader is given no size and stops after the first 8
  // bytes. A refused read leaves the caller's variable as it was, here 99.
  const uint8_t header[16] = {0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  CMemReader reader(header);
  uint64_t value = 0;
  EXPECT_TRUE(reader.ReadInt64(&value));
  EXPECT_EQ(value, 16u);
  value = 99;
  EXPECT_FALSE(reader.ReadInt64(&value));  // capacity 8
  EXPECT_EQ(value, 99u);
  reader >> value;
  EXPECT_EQ(value, 99u);
  uint32_t word = 0;
  EXPECT_FALSE(reader.ReadInt32(&word));
}

TEST(CMemReaderTest, WordReads) {
  const uint8_t header[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  CMemReader reader(header);
  uint32_t big = 0, raw = 0;
  ASSERT_TRUE(reader.ReadInt32(&big));
  EXPECT_EQ(big, 0x12345678u);
  ASSERT_TRUE(reader.ReadRaw32(&raw));
  uint32_t expected;
  // The raw read keeps the host's byte order, so the expected value is formed by memcpy and the
  // test holds on machines of either order.
  std::memcpy(&expected, header + 4, 4);
  EXPECT_EQ(raw, expected);
  EXPECT_FALSE(reader.HasRoom(1));
  EXPECT_FALSE(reader.ReadRaw32(&raw));

  CMemReader half(header);
  ASSERT_TRUE(half.ReadInt32(&big));
  uint64_t value = 0;
  EXPECT_FALSE(half.ReadInt64(&value));  // only 4 bytes remain
  EXPECT_EQ(half.used(), 4u);
}

// The result is the stored length plus the 8 header bytes, at most 30720: 12 gives 20, and 30712
// gives exactly 30720. In 32 bits, 0xFFFFFFFF + 8 would wrap to 7 and pass as a tiny packet, so
// the cap must be applied without that wrap.
TEST(ReadPacketLengthTest, HeaderCountsAndIsCapped) {
  const std::pair<std::array<uint8_t, 8>, uint32_t> cases[] = {
      {{0, 0, 0, 12, 0, 0, 0, 0}, 20},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 8},
      {{0, 0, 0x77, 0xF8, 0, 0, 0, 0}, 30720},    // 30712: exactly one buffer
      {{0, 0, 0x77, 0xF9, 0, 0, 0, 0}, 30720},    // 30713: one byte too many
      {{0, 0, 0x9C, 0x40, 0, 0, 0, 0}, 30720},    // 40000
      {{0, 0, 0, 12, 0, 0, 0, 1}, 30720},         // high word 1
      {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 30720},  // sum would wrap in 32 bits
  };
  for (const auto& [header, length] : cases) EXPECT_EQ(ReadPacketLength(header.data()), length);
}

}  // namespace
}  // namespace strova
