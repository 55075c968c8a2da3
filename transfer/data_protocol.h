// The data protocol as both data paths speak it, whatever their I/O model:
// the 8-byte length header of a download, an upload and a listing line, the
// start of an upload from its header, and the packing of listing lines into
// one send.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/transfer.h"

namespace strova {

void WriteLengthHeader(char* out, uint64_t length);
uint64_t ReadLengthHeader(const char* bytes);

// How the length header of an upload was taken.
enum class UploadStart {
  kStarted,      // the upload runs for the announced bytes
  kNoFile,       // no transfer file is open
  kTooLarge,     // the announced size would pass the largest one
  kCannotBegin,  // the prepared file cannot be readied (BeginUpload)
};

// The upload's header announced `length` bytes: the transfer goes on from
// its prepared size for them, and the upload begins. Anything but kStarted
// ends the upload as a file that cannot be written.
UploadStart StartAnnouncedUpload(Transfer::Lock* files, uint64_t length);

// Packs one listing line of `length` bytes into out, which holds `*used` of
// its `capacity` bytes, after the line's length header when framed. False,
// and nothing written, when it does not fit.
bool PackListingLine(const char* line, size_t length, bool framed, char* out, size_t capacity,
                     size_t* used);

}  // namespace strova
