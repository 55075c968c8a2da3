// StreamSocket: the connected TCP socket of one client slot or data session.
// It adopts accepted descriptors one connection after the other; receives and
// sends are posted for an IoBuffer's descriptor and complete on the socket's
// EventLoop. Posting, sending and closing may happen from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace strova {

class CompletionSink;
class EventLoop;
class SplicePipe;
struct IoBuffer;

class StreamSocket {
 public:
  // Completions go to sink with key, on loop's thread. loop, sink and key
  // must outlive this.
  StreamSocket(EventLoop* loop, CompletionSink* sink, void* key);
  ~StreamSocket();
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // Takes ownership of a connected descriptor and starts a new generation. On
  // failure the descriptor is reset and closed, *error set, and false returned.
  bool Assign(int fd, int* error);
  // Generation of the current (or last) connection; completions carry it.
  uint64_t generation() const;

  // Posts one receive into / one send from buffer's descriptor. False when
  // there is no open socket (the completion would never come).
  bool PostRecv(IoBuffer* buffer);
  bool PostSend(IoBuffer* buffer);
  // Posts one send of up to count bytes of the file open at file_fd, from
  // offset, straight from the page cache (sendfile): at once, or once the
  // socket can take bytes, as many as it takes go. The completion for buffer
  // comes from the loop either way and reports the count sent, or an error
  // (ENODATA when the file ended first). The descriptor must stay open until
  // the completion has run.
  bool PostSendFile(IoBuffer* buffer, int file_fd, uint64_t offset, size_t count);
  // Posts one receive of up to count bytes straight into the file open at
  // file_fd, at offset, through pipe (splice: the bytes are not copied
  // through user space). The completion for buffer reports the count
  // written to the file; 0 with no error when the peer closed; or an error,
  // a file write error (IsFileWriteError) when the file could not take
  // them. The descriptor and the pipe must stay open until the completion
  // has run.
  bool PostRecvToFile(IoBuffer* buffer, const SplicePipe& pipe, int file_fd, uint64_t offset, size_t count);
  // Hands up to length bytes to the kernel without waiting: the count taken
  // (0 when the kernel's buffer is full), or -1 with *error set when the
  // socket is closed or broken. No completion follows.
  long SendNow(const char* bytes, size_t length, int* error);

  EventLoop* loop() const { return m_pLoop; }

  // Resets the connection (linger on, timeout 0) and closes it. Outstanding
  // operations complete with an error. False with *error when there was no
  // socket or the close failed (the descriptor is released anyway).
  bool CloseReset(int* error) { return Close(true, error); }
  // Closes with a reset, or (reset false, for a connection already shut down
  // for writing) with the system's orderly close.
  bool Close(bool reset, int* error);
  // Shuts the connection down for writing: queued bytes are still delivered,
  // then the peer sees the end of the stream. The socket stays open.
  void ShutdownSend();

  // Bytes handed to the kernel that the peer has not acknowledged yet (0 when
  // the socket is closed).
  int UnsentBytes() const;

  // The peer's address as "a.b.c.d", or IPv6 text ("::1"); an IPv4 peer of a
  // dual-stack listener as "a.b.c.d" too (empty when not connected).
  std::string PeerAddress() const;
  // The local address of the connection, in the same form.
  std::string LocalAddress() const;

 private:
  struct Impl;
  // Posts step to run once the socket is writable (or readable), under the
  // socket's lock while it is open: step returns the count it moved, or -1
  // with *error set (EAGAIN or EINTR waits again). The completion for
  // buffer then reports the count, 0 with no error, or the error, always
  // from the loop. With try_first the step runs at once, and waits for
  // readiness only when it would block.
  bool PostWhenReady(bool writable, IoBuffer* buffer, std::function<ssize_t(int, int*)> step,
                     bool try_first = false);
  static void StepWhenReady(Impl* impl, bool writable, IoBuffer* buffer, uint64_t generation,
                            std::function<ssize_t(int, int*)> step);

  std::unique_ptr<Impl> m_pImpl;
  EventLoop* const m_pLoop;
};

}  // namespace strova
