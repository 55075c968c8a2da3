// Cursor objects over a caller-owned byte buffer, for the 8-byte length header
// that precedes every message in encoded mode: the low 32 bits of the length,
// then the high 32 bits, each word big-endian (5 is 00 00 00 05 00 00 00 00).
// Every access that would pass the end of the buffer fails and changes
// nothing. The objects never own, allocate or free the buffer; they live on
// the stack of the thread handling one message and are never shared.
#pragma once

#include <cstdint>

namespace strova {

// Size of every packet buffer of the connection engines; no message claims
// more than one.
constexpr uint32_t kPacketBufferSize = 30720;

// Size of the length header.
constexpr uint32_t kPacketHeaderSize = 8;

// Writes numbers and bytes into a buffer of a given capacity.
class CMemWriter {
 public:
  CMemWriter(void* buffer, uint32_t capacity);

  // True when n more bytes fit.
  bool HasRoom(uint32_t n) const { return n <= m_nCapacity - m_nUsed; }

  // Appends 4 bytes, big-endian.
  bool WriteInt32(uint32_t value);

  // Appends the 8-byte length-header form of value; needs room for all 8.
  bool WriteInt64(uint64_t value);

  // Appends n bytes unchanged.
  bool WriteBytes(const void* data, uint32_t n);

  // WriteInt64, for chaining; a write that does not fit is dropped.
  CMemWriter& operator<<(uint64_t value) {
    WriteInt64(value);
    return *this;
  }

  uint32_t used() const { return m_nUsed; }

 private:
  uint8_t* m_pBase;  // the next byte goes to m_pBase + m_nUsed
  uint32_t m_nCapacity;
  uint32_t m_nUsed = 0;
};

// Reads one length header: the buffer must hold at least 8 bytes, and the
// reader never reads more than those 8.
class CMemReader {
 public:
  explicit CMemReader(const void* buffer);

  // True when n more bytes can be read.
  bool HasRoom(uint32_t n) const { return n <= m_nCapacity - m_nUsed; }

  // Reads 4 bytes, big-endian, to host order.
  bool ReadInt32(uint32_t* out);

  // Reads 4 bytes as they lie in the buffer, without conversion.
  bool ReadRaw32(uint32_t* out);

  // Reads the 8-byte length-header form; fails unless all 8 bytes remain.
  bool ReadInt64(uint64_t* out);

  // ReadInt64, for chaining; on failure `value` is unchanged.
  CMemReader& operator>>(uint64_t& value) {
    ReadInt64(&value);
    return *this;
  }

  uint32_t used() const { return m_nUsed; }

 private:
  const uint8_t* m_pBase;  // the next byte comes from m_pBase + m_nUsed
  uint32_t m_nCapacity = kPacketHeaderSize;
  uint32_t m_nUsed = 0;
};

// The total size of an encoded-mode message whose length header starts
// `buffer` (at least 8 bytes): the header value plus the 8 header bytes, but
// kPacketBufferSize when that is larger or the value does not fit in 32 bits.
uint32_t ReadPacketLength(const void* buffer);

}  // namespace strova
