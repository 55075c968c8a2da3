/*
 * Converts lengths to and from the header bytes, opens an upload from its announced length, and
 * fills a send buffer line by line, with `*used` carrying the fill level between calls.
 */
#include "transfer/data_protocol.h"

#include <cstring>

#include "wire/packet_buffer.h"

namespace strova {

void WriteLengthHeader(char* out, uint64_t length) {
  CMemWriter(out, kPacketHeaderSize).WriteInt64(length);
}

uint64_t ReadLengthHeader(const char* bytes) {
  uint64_t length = 0;
  // No size is passed in, so the caller must already hold all 8 bytes.
  CMemReader(bytes).ReadInt64(&length);
  return length;
}

UploadStart StartAnnouncedUpload(Transfer::Lock* files, uint64_t length) {
  if (files->file() == nullptr) return UploadStart::kNoFile;
  if (!files->Announce(length)) return UploadStart::kTooLarge;
  // Reached only once the announced length is accepted, so a refused size never begins the upload.
  if (files->BeginUpload() != kFsSuccess) return UploadStart::kCannotBegin;
  return UploadStart::kStarted;
}

bool PackListingLine(const char* line, size_t length, bool framed, char* out, size_t capacity,
                     size_t* used) {
  const size_t need = length + (framed ? kPacketHeaderSize : 0);
  // Subtracting keeps a huge `need` from wrapping a sum, but relies on `*used` not exceeding
  // `capacity`. A framed 100-byte line needs 108, so with 50 of 150 used it is refused.
  if (need > capacity - *used) return false;
  if (framed) {
    // The header counts the line alone, not its own 8 bytes.
    WriteLengthHeader(out + *used, length);
    *used += kPacketHeaderSize;
  }
  std::memcpy(out + *used, line, length);
  *used += length;
  return true;
}

}  // namespace strova
