// ClientSender: the outbound side of one client slot. At most one frame is in
// flight; the frames behind it wait in order. A frame with nothing ahead of it
// is handed to the kernel at once by the thread that submits it, and only what
// the kernel does not take is left to the client's event loop, so a short
// reply costs one system call and no thread hand-off.
//
// Every operation takes the sender's lock, which is also the lock under which
// a new connection takes the slot (Attach): a frame submitted for a connection
// that has gone is refused, never sent to the slot's next client.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace strova {

class StreamSocket;
struct IoBuffer;

class ClientSender {
 public:
  // buffer: the slot's send buffer, alive as long as this.
  explicit ClientSender(IoBuffer* buffer);
  ClientSender(const ClientSender&) = delete;
  ClientSender& operator=(const ClientSender&) = delete;

  // The slot's socket (not owned); set once before the first Attach.
  void SetSocket(StreamSocket* socket) { m_pSocket = socket; }

  // A new connection takes the slot: drops whatever the previous one left
  // and adopts fd (StreamSocket::Assign). False with *error when the socket
  // could not take it.
  bool Attach(int fd, int* error);

  enum class Submitted {
    kRefused,  // that connection no longer holds the slot, or is closing
    kDone,     // sent, or queued behind the frame in flight
    kStart,    // in the send buffer: StartSend must run on the loop thread
  };
  // Sends or queues one frame of `connection`: the length field (when
  // length_field) and the payload. With `direct` the calling thread hands a
  // frame with nothing ahead of it to the kernel itself; otherwise it leaves
  // that to the client's event loop (kStart), so that a busy caller spreads
  // the cost of sending over the loops.
  Submitted Submit(std::string_view payload, bool length_field, uint64_t connection, bool direct);
  // Starts the send that Submit left to the loop, if `connection` still
  // holds the slot. On the loop thread.
  void StartSend(uint64_t connection);

  // The frame in flight moved `transferred` bytes (on the loop thread): posts
  // the rest, or starts the next queued frame, or, when nothing is left and a
  // close after send was asked, shuts the connection down for writing. False
  // when a send could not be posted.
  bool OnSendComplete(size_t transferred);

  // Holds back every frame of `connection` from now on, in order, until
  // Release: a reply that must not go out before its time keeps the ones
  // after it behind it. False when that connection no longer holds the slot.
  bool Hold(uint64_t connection);
  // Ends the hold of `connection` and starts what waits (loop thread).
  void Release(uint64_t connection);

  // No more frames are taken; the queued ones still go out, then the
  // connection is shut down for writing.
  void CloseAfterSend();
  // Drops the queued frames and takes no more until the next Attach: the
  // connection is being closed, and a reply that a worker submits meanwhile
  // would stay counted with nobody to send it.
  void Clear();

  bool closing_after_send() const { return m_bCloseAfterSend.load(); }
  bool shutdown_sent() const { return m_bShutdownSent.load(); }
  // Nothing queued and nothing in flight.
  bool Idle();
  // Bytes of the frames waiting behind the one in flight.
  size_t queued_bytes() const { return m_nQueuedBytes.load(std::memory_order_relaxed); }

 private:
  // Copies a frame into the send buffer; returns its size.
  int32_t Frame(std::string_view payload, bool length_field);
  // Starts sending the frame in the send buffer from `done` on.
  bool PostRest();
  // Starts the first queued frame; false when a send could not be posted.
  bool StartNextLocked();
  void ShutdownIfDrainedLocked();

  std::mutex m_cs;
  StreamSocket* m_pSocket = nullptr;
  IoBuffer* const m_pBuffer;
  // Frames waiting behind the one in flight, as they go out.
  std::deque<std::string> m_queue;
  // A frame is in the send buffer and being sent (the buffer is busy).
  bool m_bInFlight = false;
  // Frames wait in the queue until Release.
  bool m_bHeld = false;
  std::atomic<size_t> m_nQueuedBytes{0};
  std::atomic<bool> m_bCloseAfterSend{false};
  // Cleared for a close: frames are refused until the next Attach.
  bool m_bCleared = false;
  std::atomic<bool> m_bShutdownSent{false};
};

}  // namespace strova
