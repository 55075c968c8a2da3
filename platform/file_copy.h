// Copies one open file's contents into another, inside the kernel where both
// have descriptors (copy_file_range, which a file system may answer by
// sharing the blocks instead of copying them; the holes of a sparse file
// stay holes), else through a buffer.
#pragma once

#include <cstdint>

#include "platform/file_system.h"

namespace strova {

// Copies `from` from its start to its end into `to`, which must be empty,
// and leaves `to`'s position at its end; *copied gets the size copied.
// kFsSuccess, or the code of the read or write that failed (kFsDiskFull when
// the disk is full).
int CopyFileContents(File* from, File* to, uint64_t* copied);

}  // namespace strova
