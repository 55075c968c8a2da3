// CompletionPort: what stands in for an I/O completion port. An Asio
// io_context run by the engine's completion threads; completions of posted
// receives and sends, and posted wake-ups, are delivered to a CompletionSink
// with the key (the client or session record) and the buffer they belong to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace strova {

struct IoBuffer;

class CompletionSink {
 public:
  virtual ~CompletionSink() = default;
  // One completion. buffer is nullptr for a wake-up (PostWake). error is 0 on
  // success, else an errno-style code; transferred 0 with error 0 means the
  // peer closed. generation is the one of the socket when the operation was
  // posted (0 for wake-ups) so that completions of an earlier connection in a
  // reused slot can be recognised. Runs on a completion thread.
  virtual void OnCompletion(void* key, IoBuffer* buffer, uint64_t generation, int error,
                            size_t transferred) = 0;
};

class CompletionPort {
 public:
  CompletionPort();
  ~CompletionPort();
  CompletionPort(const CompletionPort&) = delete;
  CompletionPort& operator=(const CompletionPort&) = delete;

  // Runs completions on the calling thread until Stop.
  void Run();
  // Makes every Run return; completions not yet delivered are dropped.
  void Stop();
  // Queues an empty completion (buffer nullptr) for key to the sink.
  void PostWake(CompletionSink* sink, void* key);

  // The io_context, for the socket implementation in this folder only.
  void* native();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

}  // namespace strova
