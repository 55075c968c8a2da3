#include "net/command_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>

#include "log/service_log.h"
#include "net/frame.h"
#include "net/stream_socket.h"

namespace strova {
namespace {

// A connection refused before it took a slot is reset, not shut down.
void ResetDescriptor(int fd) {
  linger reset{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) {
    WriteServiceLog("[WARING] setsockopt() SOCKET_ERROR GetLastError = %d", errno);
  }
  if (::close(fd) != 0) WriteServiceLog("[WARING] closesocket() SOCKET_ERROR GetLastError = %d", errno);
}

// How long CloseServer lets replies already queued reach their clients.
constexpr auto kCloseDrainTime = std::chrono::milliseconds(1000);

}  // namespace

CClientConnection* const CSlimIOCommandSocket::kStopMarker =
    reinterpret_cast<CClientConnection*>(static_cast<uintptr_t>(-1));

CSlimIOCommandSocket::CSlimIOCommandSocket() = default;

CSlimIOCommandSocket::~CSlimIOCommandSocket() { CSlimIOCommandSocket::CloseServer(); }

std::unique_ptr<CClientConnection> CSlimIOCommandSocket::CreateClientRecord() {
  return std::make_unique<CClientConnection>();
}

bool CSlimIOCommandSocket::InitServer(int32_t port, int32_t max_clients, int32_t packet_threads) {
  if (m_bInit) return false;
  // At least one completion thread, or nothing would ever move.
  m_nPacketThreads = packet_threads < 1 ? 1 : packet_threads;
  m_pCompletionPort = std::make_unique<CompletionPort>();
  m_nMaxClients = max_clients;
  m_nPort = port;
  m_pClientIndexQ = std::make_unique<ArrayIndexQ>(max_clients, [this] { return CreateClientRecord(); });
  for (int32_t i = 0; i < m_pClientIndexQ->capacity(); ++i) {
    CClientConnection* record = m_pClientIndexQ->Record(i);
    if (record == nullptr) {
      WriteServiceLog("[ERROR] (%s) m_pClientIndexQ ArrayIndexQ Create Fail exit(-1)",
                      "CSlimIOCommandSocket::InitServer");
      exit(-1);
    }
    record->m_pSocket = std::make_unique<StreamSocket>(m_pCompletionPort.get(), this, record);
  }
  if (!m_bPacketThreadsMade) {
    MakeThread(&m_PacketThreadParam, this, &m_PacketThreads, m_nPacketThreads,
               [this](ThreadParam* p) { PacketThreadProc(p); }, "CSlimIOCommandSocket::MakeThread");
    m_bPacketThreadsMade = true;
  }
  if (m_WorkerThread.empty()) {
    MakeThread(&m_WorkerThreadParam, this, &m_WorkerThread, 1,
               [this](ThreadParam* p) { WorkerThreadProc(p); }, "CSlimIOCommandSocket::MakeThread");
  }
  if (m_AcceptThread.empty()) {
    MakeThread(&m_AcceptThreadParam, this, &m_AcceptThread, 1,
               [this](ThreadParam* p) { AcceptThreadProc(p); }, "CSlimIOCommandSocket::MakeThread");
  }
  m_RecvQueue.SetWakeEvent(m_WorkerThreadParam.start_event.get());
  m_bInit = true;
  return true;
}

bool CSlimIOCommandSocket::StartServer(int32_t port, int32_t max_clients, int32_t packet_threads) {
  if (!InitServer(port, max_clients, packet_threads)) return false;
  const char* step = "";
  if (!m_ServerSocket.Open(static_cast<uint16_t>(port), &step)) {
    if (std::strcmp(step, "socket") == 0) {
      WriteServiceLog("StartServer WSASocket() m_hServerSocket : INVALID_SOCKET");
    } else if (std::strcmp(step, "bind") == 0) {
      WriteServiceLog("StartServer bind Error");
    } else if (std::strcmp(step, "listen") == 0) {
      WriteServiceLog("StartServer listen Error");
    }
    return false;
  }
  m_nPort = m_ServerSocket.port();
  m_PacketThreadParam.start_event->Set();
  m_WorkerThreadParam.start_event->Set();
  m_AcceptThreadParam.start_event->Set();
  return true;
}

void CSlimIOCommandSocket::AcceptThreadProc(ThreadParam* param) {
  while (param->run == 1) {
    param->start_event->Wait();
    if (param->run == 0) break;
    if (OnAccept(param) == kStopMarker) break;
  }
}

CClientConnection* CSlimIOCommandSocket::OnAccept(ThreadParam* param) {
  param->start_event->Wait();
  if (param->run == 0) return kStopMarker;
  int fd = m_ServerSocket.Accept();
  if (fd < 0) return nullptr;
  CClientConnection* client = RegisterClient(fd);
  if (client == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> lock(client->m_csCompletion);
    ResetRecvBuffer(&client->m_RecvBuffer);
  }
  if (!PostRecvSchedule(client)) CloseClient(client);
  return client;
}

CClientConnection* CSlimIOCommandSocket::RegisterClient(int fd) {
  if (m_pClientIndexQ->used() >= m_pClientIndexQ->capacity()) {
    WriteServiceLog("[WARING] SERVER ClientindexQ FULL!");
    ResetDescriptor(fd);
    return nullptr;
  }
  int32_t index = m_pClientIndexQ->GetIndex();
  if (index == INVALID_INDEX_VALUE) {
    WriteServiceLog("[WARING] RegisterClient GetIndex INVALID_INDEX_VALUE");
    ResetDescriptor(fd);
    return nullptr;
  }
  CClientConnection* client = m_pClientIndexQ->GetData(index);
  if (client == nullptr) {
    WriteServiceLog("[WARING] RegisterClient GetData = NULL");
    ResetDescriptor(fd);
    return nullptr;
  }
  bool registered;
  {
    std::lock_guard<std::mutex> lock(client->m_csCompletion);
    // A send of the slot's previous connection that is being started now
    // finishes (or finds its socket closed) before the new socket is set up.
    std::lock_guard<std::mutex> turn(client->m_csSendTurn);
    client->m_nIndex = index;
    client->m_pOwner = this;
    client->m_RecvBuffer.total = 0;
    client->m_RecvBuffer.done = 0;
    client->m_RecvBuffer.send_idle = 1;
    client->m_SendBuffer.total = 0;
    client->m_SendBuffer.done = 0;
    client->m_SendBuffer.send_idle = 1;
    client->m_bCloseAfterSend = false;
    client->m_bShutdownSent = false;
    client->m_SendQueue.Clear();
    client->OnConnectionStart();
    int error = 0;
    registered = client->m_pSocket->Assign(fd, &error);
    client->m_nState = kClientConnected;
  }
  if (!registered) {
    WriteServiceLog("[WARING] CreateIoCompletionPort Register Error");
    CloseClient(client);
  }
  return client;
}

CClientConnection* CSlimIOCommandSocket::GetClient(int32_t index) {
  if (!m_pClientIndexQ) return nullptr;
  return m_pClientIndexQ->GetData(index);
}

bool CSlimIOCommandSocket::PostRecvSchedule(CClientConnection* client) {
  if (client->m_pSocket->PostRecv(&client->m_RecvBuffer)) return true;
  WriteServiceLog("[ERROR] (%s) PostRecvSchedule WSARecv() Error CLIENT userID = %s, index = %d",
                  "CSlimIOCommandSocket::PostRecvSchedule", client->UserId().c_str(),
                  client->m_nIndex.load());
  return false;
}

bool CSlimIOCommandSocket::PostSendSchedule(CClientConnection* client) {
  if (client->m_pSocket->PostSend(&client->m_SendBuffer)) return true;
  WriteServiceLog("[ERROR] (%s) PostSendSchedule WSASend() Error CLINET userID = %s, index = %d",
                  "CSlimIOCommandSocket::PostSendSchedule", client->UserId().c_str(),
                  client->m_nIndex.load());
  return false;
}

void CSlimIOCommandSocket::PacketThreadProc(ThreadParam* param) {
  while (param->run == 1) {
    param->start_event->Wait();
    if (param->run == 0) break;
    m_pCompletionPort->Run();
  }
  WriteServiceLog("[INFO] PacketThread Stop");
}

void CSlimIOCommandSocket::OnCompletion(void* key, IoBuffer* buffer, uint64_t generation, int error,
                                        size_t transferred) {
  auto* client = static_cast<CClientConnection*>(key);
  if (buffer != nullptr) {
    std::unique_lock<std::mutex> lock(client->m_csCompletion);
    // A completion of an earlier connection of this slot: that connection was
    // closed already, the new one must not see it.
    if (generation != client->m_pSocket->generation()) return;
    if (error != 0 || transferred == 0) {
      // A failed receive or send, or the peer closed the connection.
      if (m_bInit) CloseClient(client);
      return;
    }
    buffer->done += static_cast<int32_t>(transferred);
    if (buffer->kind == kIoBufferRecv) {
      OnRecv(buffer, client);
    } else {
      OnSendComplete(buffer, client);
    }
  }
  ScheduleSend(client);
}

void CSlimIOCommandSocket::ScheduleSend(CClientConnection* client) {
  std::lock_guard<std::mutex> turn(client->m_csSendTurn);
  int32_t state = client->m_nState.load();
  if (state != kClientConnected && state != kClientLoggedIn) return;
  IoBuffer& send = client->m_SendBuffer;
  if (send.send_idle.load() != 1) return;
  Packet packet;
  if (!client->m_SendQueue.Pop(&packet)) {
    // Everything queued before a close-after-send has gone out.
    if (client->m_bCloseAfterSend.load() && !client->m_bShutdownSent.exchange(true)) {
      client->m_pSocket->ShutdownSend();
    }
    return;
  }
  int32_t length = static_cast<int32_t>(packet.payload.size());
  if (SendsLengthField()) {
    WriteLengthField(send.data, length);
    std::memcpy(send.data + kLengthFieldSize, packet.payload.data(), length);
    send.total = length + kLengthFieldSize;
  } else {
    std::memcpy(send.data, packet.payload.data(), length);
    send.total = length;
  }
  send.done = 0;
  send.Describe(0, send.total);
  send.send_idle = 0;
  PostSendSchedule(client);
  if (!client->m_SendQueue.Empty()) m_pCompletionPort->PostWake(this, client);
}

bool CSlimIOCommandSocket::OnSendComplete(IoBuffer* buffer, CClientConnection* client) {
  if (buffer->done < buffer->total) {
    buffer->Describe(buffer->done, buffer->total - buffer->done);
    if (!PostSendSchedule(client)) CloseClient(client);
    return false;
  }
  buffer->send_idle = 1;
  return true;
}

bool CSlimIOCommandSocket::OnSendBuffer(int32_t length, const char* bytes, CClientConnection* client) {
  // With the length field in front, a frame must fit the send buffer too.
  int32_t limit = SendsLengthField() ? kMaxFramePayload : kIoBufferSize;
  if (length > limit || length < 0) {
    WriteServiceLog(
        "[ERROR] (%s) CSlimIOCommandSocket::OnSendBuffer Buffer OVER size = %d, CLINET userID = %s, "
        "index = %d",
        "CSlimIOCommandSocket::OnSendBuffer", length, client->UserId().c_str(),
        client->m_nIndex.load());
    return false;
  }
  // Without a length field an empty message would be a 0-byte send, which
  // reads as a closed connection.
  if (length == 0 && !SendsLengthField()) return false;
  Packet packet;
  packet.payload.assign(bytes, length);
  packet.index = client->m_nIndex.load();
  if (client->m_nState.load() == kClientClosed || client->m_bCloseAfterSend.load()) return false;
  if (!m_bInit) return false;
  client->m_SendQueue.Push(std::move(packet));
  m_pCompletionPort->PostWake(this, client);
  return true;
}

void CSlimIOCommandSocket::CloseClientAfterSend(CClientConnection* client) {
  if (client == nullptr || client->m_nState.load() == kClientClosed) return;
  client->m_bCloseAfterSend = true;
  if (m_bInit) m_pCompletionPort->PostWake(this, client);
}

bool CSlimIOCommandSocket::CloseClient(CClientConnection* client) {
  if (client == nullptr) return false;
  if (client->m_nState.exchange(kClientClosed) == kClientClosed) return false;
  client->m_SendQueue.Clear();
  int32_t index = client->m_nIndex.load();
  WriteServiceLog("[INFO] (%s) ClientID = %s, index = %d", "CSlimIOCommandSocket::CloseClient",
                  client->UserId().c_str(), index);
  int error = 0;
  // The socket is closed before the slot is freed, so that a new connection
  // taking the slot never has its socket closed by this call.
  // A connection shut down after its last reply closes in order; every other
  // close is a reset.
  bool closed = client->m_pSocket->Close(!client->m_bShutdownSent.load(), &error);
  OnClientClosed(client);
  client->m_nMemberKey = 0;
  client->m_nIndex = -1;
  if (m_pClientIndexQ) m_pClientIndexQ->ReleaseIndex(index);
  if (!closed) {
    WriteServiceLog("[ERROR] (%s) CloseSocket Fail WSAGetLastError = %d",
                    "CSlimIOCommandSocket::CloseClient", error);
    return false;
  }
  return true;
}

bool CSlimIOCommandSocket::CloseAllClients() {
  bool all = true;
  ArrayIndexQ* table = m_pClientIndexQ.get();
  // Replies already queued get a moment to reach their clients: each such
  // client is shut down for writing once its queue is empty.
  bool waiting = false;
  for (int32_t i = 0; i < table->capacity(); ++i) {
    CClientConnection* client = table->GetData(i);
    if (client == nullptr || client->m_nState.load() == kClientClosed) continue;
    if (!client->m_SendQueue.Empty() || client->m_SendBuffer.send_idle.load() != 1) {
      CloseClientAfterSend(client);
      waiting = true;
    }
  }
  if (waiting) {
    auto deadline = std::chrono::steady_clock::now() + kCloseDrainTime;
    while (std::chrono::steady_clock::now() < deadline) {
      bool pending = false;
      for (int32_t i = 0; i < table->capacity() && !pending; ++i) {
        CClientConnection* client = table->GetData(i);
        // Done when the peer closed, or when everything was sent and
        // acknowledged, so that the reset below discards nothing.
        pending = client != nullptr && client->m_bCloseAfterSend.load() &&
                  client->m_nState.load() != kClientClosed &&
                  (!client->m_bShutdownSent.load() || client->m_pSocket->UnsentBytes() > 0);
      }
      if (!pending) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Every client is closed, even when closing one of them fails.
  for (int32_t i = 0; i < table->capacity(); ++i) {
    CClientConnection* client = table->GetData(i);
    if (client == nullptr || client->m_nState.load() == kClientClosed) continue;
    if (!CloseClient(client)) all = false;
  }
  return all;
}

void CSlimIOCommandSocket::CloseServer() {
  if (m_bInit) {
    m_RecvQueue.Clear();
    // No connection is taken while the others are closed. Shutting the
    // listening socket down ends the blocking accept; the descriptor is
    // closed once the accept thread has ended.
    m_ServerSocket.Shutdown();
    CloseThread(&m_AcceptThreadParam, &m_AcceptThread, nullptr);
    m_ServerSocket.Close();
    CloseAllClients();
    CloseThread(&m_PacketThreadParam, &m_PacketThreads, [this] { m_pCompletionPort->Stop(); });
    m_bPacketThreadsMade = false;
    m_RecvQueue.SetWakeEvent(nullptr);
    CloseThread(&m_WorkerThreadParam, &m_WorkerThread, nullptr);
    m_RecvQueue.Clear();
    m_pClientIndexQ.reset();
    m_bInit = false;
  }
  m_pCompletionPort.reset();
}

void CSlimIOCommandSocket::WorkerThreadProc(ThreadParam* param) {
  while (param->run == 1) {
    param->start_event->Wait();
    if (param->run == 0) break;
    Packet packet;
    if (!m_RecvQueue.Pop(&packet)) continue;
    // A failing command must not end the thread that runs every client's
    // commands.
    try {
      OnPacket(packet);
    } catch (const std::exception& e) {
      WriteServiceLog("[EXCEPTION] (%s) index = %d, %s", "CSlimIOCommandSocket::WorkerThreadProc",
                      packet.index, e.what());
    } catch (...) {
      WriteServiceLog("[EXCEPTION] (%s) index = %d", "CSlimIOCommandSocket::WorkerThreadProc",
                      packet.index);
    }
  }
}

}  // namespace strova
