// The machine's limit for a download over loopback: a sender thread per
// stream that accepts one connection and sendfile()s a whole file to it, and
// a reader thread per stream that receives into a large buffer and counts.
// No framing, no cipher, no disk beyond the page cache: what is left is the
// kernel's copy, so a server's download is measured against it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/scoped_fd.h"

namespace strova::bench {

// The calling thread's CPU time in microseconds.
double ThreadCpuMicros();
// A connection to 127.0.0.1:port; invalid (errno set) when it fails.
ScopedFd ConnectLoopback(uint16_t port);
// A listener on a free loopback port (*port) with room for `backlog`
// connections; its accept gives up after 10 s, so a thread whose peer never
// came does not wait for ever. Invalid (errno set) when it fails.
ScopedFd ListenLoopback(int backlog, uint16_t* port);

struct BareStreamFigures {
  bool ok = false;
  std::string error;
  uint64_t bytes = 0;  // received by all readers together
  double seconds = 0;  // from the first connect to the last reader's end
  double sender_cpu_us = 0;  // all sender threads
  double reader_cpu_us = 0;  // all reader threads
};

// Reads one stream from 127.0.0.1:port until the sender closes, counting the
// bytes into *received; false with *error when it broke.
using StreamReader = std::function<bool(uint16_t port, uint64_t* received, std::string* error)>;

// Reads straight into a 1 MiB buffer with recv().
bool ReadWithRecv(uint16_t port, uint64_t* received, std::string* error);

// Sends the file at `path` over `streams` loopback connections at once, each
// read by `reader` on a thread of its own.
BareStreamFigures RunBareSendfile(const std::string& path, int streams,
                                  const StreamReader& reader = ReadWithRecv);

}  // namespace strova::bench
