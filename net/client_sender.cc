/*
 * Moves reply frames from the submitting threads to the slot's socket through one send buffer,
 * which m_bInFlight marks as busy. Submit fills the buffer when it is free and queues the frame
 * otherwise; each completion then posts the rest of the frame or copies the next queued one in. A
 * hold keeps new frames from starting but leaves the one in flight alone. The shutdown for writing
 * waits until nothing is in flight, held or queued.
 */
#include "net/client_sender.h"

#include <cstring>

#include "net/event_loop.h"
#include "net/frame.h"
#include "net/io_buffer.h"
#include "net/stream_socket.h"

namespace strova {

ClientSender::ClientSender(IoBuffer* buffer) : m_pBuffer(buffer) {}

bool ClientSender::Attach(int fd, int* error) {
  std::lock_guard<std::mutex> lock(m_cs);
  // The reset and Assign share one hold of the lock, so no Submit meets a half reset sender.
  m_queue.clear();
  m_nQueuedBytes = 0;
  m_bInFlight = false;
  m_bHeld = false;
  m_bCloseAfterSend = false;
  m_bShutdownSent = false;
  m_bCleared = false;
  m_pBuffer->done = 0;
  m_pBuffer->total = 0;
  return m_pSocket->Assign(fd, error);
}

// Checks no size itself: QueueMessage has already refused a payload that would not fit the buffer.
int32_t ClientSender::Frame(std::string_view payload, bool length_field) {
  int32_t length = static_cast<int32_t>(payload.size());
  char* out = m_pBuffer->data;
  if (length_field) {
    WriteLengthField(out, length);
    out += kLengthFieldSize;
  }
  std::memcpy(out, payload.data(), payload.size());
  return length + (length_field ? kLengthFieldSize : 0);
}

ClientSender::Submitted ClientSender::Submit(std::string_view payload, bool length_field,
                                             uint64_t connection, bool direct) {
  std::lock_guard<std::mutex> lock(m_cs);
  if (m_pSocket->generation() != connection || m_bCloseAfterSend.load() || m_bCleared) {
    return Submitted::kRefused;
  }
  if (m_bInFlight || m_bHeld) {
    // Stored as it will go out, length field included, so that StartNextLocked can copy it
    // unchanged.
    std::string frame;
    if (length_field) {
      frame.resize(kLengthFieldSize);
      WriteLengthField(frame.data(), static_cast<int32_t>(payload.size()));
    }
    frame += payload;
    m_nQueuedBytes += frame.size();
    m_queue.push_back(std::move(frame));
    return Submitted::kDone;
  }
  m_pBuffer->total = Frame(payload, length_field);
  // Set even when the send is left to the loop, so that later frames queue behind this one instead
  // of overwriting the buffer.
  m_bInFlight = true;
  m_pBuffer->done = 0;
  if (!direct) return Submitted::kStart;
  int error = 0;
  long sent = m_pSocket->SendNow(m_pBuffer->data, m_pBuffer->total, &error);
  if (sent == m_pBuffer->total) {
    m_bInFlight = false;
    return Submitted::kDone;
  }
  // The rest (or, for a broken connection, the whole frame, whose send then
  // fails on the loop, which closes the client) goes through the loop.
  if (sent > 0) m_pBuffer->done = static_cast<int32_t>(sent);
  return PostRest() ? Submitted::kDone : Submitted::kRefused;
}

void ClientSender::StartSend(uint64_t connection) {
  std::lock_guard<std::mutex> lock(m_cs);
  // Attach reset the buffer for another connection meanwhile.
  if (m_pSocket->generation() != connection || !m_bInFlight) return;
  // A send that cannot be posted means a closed socket, whose receive
  // completes with an error and closes the client.
  PostRest();
}

// With total 1000 and done 300, the 700 bytes from offset 300 are posted.
bool ClientSender::PostRest() {
  m_pBuffer->Describe(m_pBuffer->done, m_pBuffer->total - m_pBuffer->done);
  return m_pSocket->PostSend(m_pBuffer);
}

bool ClientSender::OnSendComplete(size_t transferred) {
  std::lock_guard<std::mutex> lock(m_cs);
  if (!m_bInFlight) return true;
  m_pBuffer->done += static_cast<int32_t>(transferred);
  if (m_pBuffer->done < m_pBuffer->total) return PostRest();
  if (m_queue.empty() || m_bHeld) {
    m_bInFlight = false;
    ShutdownIfDrainedLocked();
    return true;
  }
  return StartNextLocked();
}

bool ClientSender::StartNextLocked() {
  std::string& frame = m_queue.front();
  std::memcpy(m_pBuffer->data, frame.data(), frame.size());
  m_pBuffer->total = static_cast<int32_t>(frame.size());
  m_pBuffer->done = 0;
  // OnCompletion compares this counter before and after a completion: a drop tells it to try
  // resuming the client's receives and commands.
  m_nQueuedBytes -= frame.size();
  m_queue.pop_front();
  m_bInFlight = true;
  return PostRest();
}

bool ClientSender::Hold(uint64_t connection) {
  std::lock_guard<std::mutex> lock(m_cs);
  if (m_pSocket->generation() != connection) return false;
  m_bHeld = true;
  return true;
}

void ClientSender::Release(uint64_t connection) {
  std::lock_guard<std::mutex> lock(m_cs);
  if (m_pSocket->generation() != connection || !m_bHeld) return;
  m_bHeld = false;
  // The completion of the frame in flight will start the queue.
  if (m_bInFlight) return;
  if (m_queue.empty()) {
    ShutdownIfDrainedLocked();
    return;
  }
  // A send that cannot be posted means a closed socket, whose receive
  // completes with an error and closes the client.
  StartNextLocked();
}

void ClientSender::CloseAfterSend() {
  std::lock_guard<std::mutex> lock(m_cs);
  m_bCloseAfterSend = true;
  if (!m_bInFlight) ShutdownIfDrainedLocked();
}

void ClientSender::ShutdownIfDrainedLocked() {
  if (m_bHeld || !m_queue.empty()) return;
  // The exchange lets ShutdownSend run once per Attach, however often the queue drains.
  if (m_bCloseAfterSend.load() && !m_bShutdownSent.exchange(true)) m_pSocket->ShutdownSend();
}

void ClientSender::Clear() {
  std::lock_guard<std::mutex> lock(m_cs);
  m_queue.clear();
  m_nQueuedBytes = 0;
  // A frame in flight keeps its flag and the buffer; the next Attach resets both.
  m_bCleared = true;
}

bool ClientSender::Idle() {
  std::lock_guard<std::mutex> lock(m_cs);
  return !m_bInFlight && !m_bHeld && m_queue.empty();
}

}  // namespace strova
