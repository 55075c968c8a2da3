/*
 * Moves numbers between host order and the message header through a cursor that advances only once
 * a room check has passed. The 64-bit calls are built from two 32-bit ones, low word first, so
 * writer and reader must keep the same order. ReadPacketLength runs a reader over the header and
 * turns its value into a bounded message size.
 */
#include "wire/packet_buffer.h"

#include <cstring>

namespace strova {
namespace {

inline void StoreBig32(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t LoadBig32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

CMemWriter::CMemWriter(void* buffer, uint32_t capacity)
    : m_pBase(static_cast<uint8_t*>(buffer)), m_nCapacity(capacity) {}

bool CMemWriter::WriteInt32(uint32_t value) {
  if (!HasRoom(4)) return false;
  StoreBig32(value, m_pBase + m_nUsed);
  m_nUsed += 4;
  return true;
}

bool CMemWriter::WriteInt64(uint64_t value) {
  // Checked for all 8 bytes at once, so that a header is not left half written when only 4 remain.
  if (!HasRoom(8)) return false;
  WriteInt32(static_cast<uint32_t>(value));
  WriteInt32(static_cast<uint32_t>(value >> 32));
  return true;
}

bool CMemWriter::WriteBytes(const void* data, uint32_t n) {
  if (!HasRoom(n)) return false;
  // With n of 0 memcpy is skipped, so data may then be null.
  if (n > 0) std::memcpy(m_pBase + m_nUsed, data, n);
  m_nUsed += n;
  return true;
}

CMemReader::CMemReader(const void* buffer)
    : m_pBase(static_cast<const uint8_t*>(buffer)) {}

bool CMemReader::ReadInt32(uint32_t* out) {
  if (!HasRoom(4)) return false;
  *out = LoadBig32(m_pBase + m_nUsed);
  m_nUsed += 4;
  return true;
}

bool CMemReader::ReadRaw32(uint32_t* out) {
  if (!HasRoom(4)) return false;
  std::memcpy(out, m_pBase + m_nUsed, 4);
  m_nUsed += 4;
  return true;
}

bool CMemReader::ReadInt64(uint64_t* out) {
  if (!HasRoom(8)) return false;
  uint32_t low = 0, high = 0;
  ReadInt32(&low);
  ReadInt32(&high);
  *out = uint64_t{high} << 32 | low;
  return true;
}

uint32_t ReadPacketLength(const void* buffer) {
  CMemReader reader(buffer);
  uint64_t value = 0;
  reader.ReadInt64(&value);
  // Compared in 64 bits before the cast, so that a huge value cannot wrap to a small size: 30712
  // still fits and gives 30720, and 30713 is capped at the same 30720.
  if (value > kPacketBufferSize - kPacketHeaderSize) return kPacketBufferSize;
  return static_cast<uint32_t>(value) + kPacketHeaderSize;
}

}  // namespace strova
