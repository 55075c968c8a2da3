// The completion side of the command engine: what runs on a client's event
// loop when one of its receives or sends completes, the hand-over of complete
// messages to the client's strand, the flow control that bounds what a
// client can make the server hold, and the entry point of outbound messages.
#include <new>
#include <thread>

#include "log/log_texts.h"
#include "log/service_log.h"
#include "net/command_socket.h"
#include "net/frame.h"
#include "net/stream_socket.h"

namespace strova {

void CSlimIOCommandSocket::OnCompletion(void* key, IoBuffer* buffer, uint64_t generation, int error,
                                        size_t transferred) {
  auto* client = static_cast<CClientConnection*>(key);
  std::unique_lock<std::mutex> lock(client->m_csCompletion);
  // A completion of an earlier connection of this slot: that connection was
  // closed already, the new one must not see it.
  if (generation != client->m_pSocket->generation()) return;
  // A completion queued before its connection was closed (a receive that
  // brought data while a failed send closed the client) has nothing left to
  // do: a message it completed would count against the slot for good.
  if (client->m_nState.load() == kClientClosed) return;
  if (error != 0 || transferred == 0) {
    // A failed receive or send, or the peer closed the connection.
    if (m_bInit) CloseClient(client);
    return;
  }
  try {
    if (buffer->kind == kIoBufferRecv) {
      buffer->done += static_cast<int32_t>(transferred);
      OnRecv(buffer, client);
    } else {
      size_t before = client->m_Sender.queued_bytes();
      if (!client->m_Sender.OnSendComplete(transferred)) {
        WriteServiceLog(kLogCommandSendError, "CSlimIOCommandSocket::PostSendSchedule",
                        client->LogUserId().c_str(), client->m_nIndex.load());
        CloseClient(client);
      } else if (client->m_Sender.queued_bytes() < before) {
        ResumeRecv(client);
        ResumeCommands(client);
      }
    }
  } catch (const std::bad_alloc&) {
    // Out of memory for this client's message: it loses its connection, the
    // others keep theirs.
    WriteServiceLog(kLogCommandOutOfMemory, "CSlimIOCommandSocket::OnCompletion",
                    client->LogUserId().c_str(), client->m_nIndex.load());
    CloseClient(client);
  }
  // Outside the completion lock, as on a worker: a command may close
  // connections.
  if (client->m_bRunOnLoop) {
    client->m_bRunOnLoop = false;
    lock.unlock();
    RunArrived(client);
  }
}

void CSlimIOCommandSocket::QueuePacket(CClientConnection* client, std::string payload) {
  const int64_t size = PacketCost(payload.size());
  Packet packet;
  packet.payload = std::move(payload);
  packet.index = client->m_nIndex.load();
  packet.connection = client->m_pSocket->generation();
  client->m_nInboundBytes += size;
  const bool here = RunsWhereItArrives(packet);
  if (!client->m_Strand.Push(std::move(packet))) return;
  // Run by OnCompletion once it has released the completion lock.
  if (here) {
    client->m_bRunOnLoop = true;
  } else {
    Schedule(client);
  }
}

bool CSlimIOCommandSocket::ContinueRecv(CClientConnection* client, int64_t incoming) {
  if (client->Backlog() + incoming > kClientBacklogLimit) {
    client->m_bRecvPaused = true;
    // The backlog may have drained between the test and the flag: whoever
    // clears the flag posts the receive.
    if (client->Backlog() + incoming > kClientBacklogLimit / 2 ||
        !client->m_bRecvPaused.exchange(false)) {
      return true;
    }
  }
  return PostRecvSchedule(client);
}

void CSlimIOCommandSocket::ResumeRecv(CClientConnection* client) {
  if (!client->m_bRecvPaused.load() || client->Backlog() > kClientBacklogLimit / 2) return;
  if (!client->m_bRecvPaused.exchange(false)) return;
  uint64_t connection = client->connection();
  client->m_pSocket->loop()->Post([this, client, connection] {
    std::lock_guard<std::mutex> lock(client->m_csCompletion);
    if (client->connection() != connection || client->m_nState.load() == kClientClosed) return;
    if (!PostRecvSchedule(client)) CloseClient(client);
  });
}

bool CSlimIOCommandSocket::RepliesOverBound(CClientConnection* client) {
  return client->m_Sender.queued_bytes() > kClientBacklogLimit;
}

void CSlimIOCommandSocket::ResumeCommands(CClientConnection* client) {
  if (client->m_Sender.queued_bytes() > kClientBacklogLimit / 2) return;
  if (client->m_Strand.EndReplyWait()) Schedule(client);
}

bool CSlimIOCommandSocket::QueueMessage(int32_t length, const char* bytes, CClientConnection* client,
                                        uint64_t connection) {
  // With the length field in front, a frame must fit the send buffer too.
  int32_t limit = SendsLengthField() ? kMaxFramePayload : kIoBufferSize;
  if (length > limit || length < 0) {
    WriteServiceLog(
        kLogCommandSendBufferOver,
        "CSlimIOCommandSocket::OnSendBuffer", length, client->LogUserId().c_str(),
        client->m_nIndex.load());
    return false;
  }
  // Without a length field an empty message would be a 0-byte send, which
  // reads as a closed connection.
  if (length == 0 && !SendsLengthField()) return false;
  if (!m_bInit || client->m_nState.load() == kClientClosed) return false;
  // A worker with more of the strand waiting leaves the sending to the
  // loops: each loop is told once, at the end of the slice.
  WorkerContext* worker = CurrentWorker() >= 0 ? t_pWorker : nullptr;
  bool batched = worker != nullptr && worker->batched;
  ClientSender::Submitted result = client->m_Sender.Submit(std::string_view(bytes, length),
                                                           SendsLengthField(), connection, !batched);
  // Only a batched (worker's) submit leaves its send to the loop.
  if (result == ClientSender::Submitted::kStart) {
    worker->send_starts[client->loop_index()].push_back(SendStart{client, connection});
  }
  return result != ClientSender::Submitted::kRefused;
}

void CSlimIOCommandSocket::HoldConnection(CClientConnection* client, uint64_t connection,
                                          std::chrono::milliseconds delay) {
  if (!m_bInit || !client->m_Sender.Hold(connection)) return;
  client->m_Strand.Hold(connection);
  m_Loops[client->loop_index()]->PostAfter(delay, [this, client, connection] {
    client->m_Sender.Release(connection);
    if (client->m_Strand.EndHold(connection)) Schedule(client);
  });
}

void CSlimIOCommandSocket::RunAgainAfter(CClientConnection* client,
                                         std::chrono::milliseconds delay) {
  const uint64_t connection = client->m_nCommandConnection.load();
  HoldConnection(client, connection, delay);
  client->m_bRunAgain = client->m_Strand.IsHeld(connection);
}

void CSlimIOCommandSocket::FlushSendStarts(WorkerContext* context) {
  for (size_t i = 0; i < context->send_starts.size(); ++i) {
    if (context->send_starts[i].empty()) continue;
    m_Loops[i]->Post([starts = std::move(context->send_starts[i])] {
      for (const SendStart& start : starts) start.client->m_Sender.StartSend(start.connection);
    });
    context->send_starts[i].clear();
  }
}

}  // namespace strova
