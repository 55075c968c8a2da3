// The machine's limit for an upload over loopback: a sender thread writes a
// pattern from memory into one connection, and a receiver thread moves what
// arrives into a new file with splice (socket to pipe to file, the path a
// server's upload takes) until the sender closes. What is left is the
// kernel's network path and its copy into the page cache, so a server's
// upload is measured against it as well as against a download.
#pragma once

#include <cstdint>
#include <string>

#include "bench/sendfile_loop.h"

namespace strova::bench {

// Uploads `bytes` into a new file at `path` (removed again afterwards).
// sender_cpu_us is the sender's CPU, reader_cpu_us the receiver's.
BareStreamFigures RunBareSpliceUpload(const std::string& path, uint64_t bytes);

}  // namespace strova::bench
