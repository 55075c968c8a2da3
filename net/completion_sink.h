// CompletionSink: where a connection's socket delivers the completions of its
// posted receives and sends, on the socket's event loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace strova {

struct IoBuffer;

// The error of a receive into a file (StreamSocket::PostRecvToFile) whose
// write to the file failed is minus the write's errno, so that it is told
// apart from an error of the connection (a positive errno).
constexpr int FileWriteError(int err) { return -err; }
constexpr bool IsFileWriteError(int error) { return error < 0; }
constexpr int FileWriteErrno(int error) { return -error; }

class CompletionSink {
 public:
  virtual ~CompletionSink() = default;
  // One completion of a receive or send posted for buffer. error is 0 on
  // success, else an errno-style code; transferred 0 with error 0 means the
  // peer closed. generation is the socket's when the operation was posted, so
  // that completions of an earlier connection in a reused slot can be told
  // apart. Runs on the socket's loop thread.
  virtual void OnCompletion(void* key, IoBuffer* buffer, uint64_t generation, int error,
                            size_t transferred) = 0;
};

}  // namespace strova
