#include "net/command_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "log/log_texts.h"
#include "log/service_log.h"
#include "net/frame.h"
#include "net/proxy_header_reader.h"
#include "net/net_metrics.h"
#include "net/start_thread.h"
#include "net/stream_socket.h"

namespace strova {
namespace {

// A connection refused before it took a slot is reset, not shut down.
void ResetDescriptor(int fd) {
  linger reset{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) {
    WriteServiceLog(kLogSetSockOptFailed, errno);
  }
  if (::close(fd) != 0) WriteServiceLog(kLogCloseSocketFailed, errno);
}

// How long CloseServer lets replies already queued reach their clients.
constexpr auto kCloseDrainTime = std::chrono::milliseconds(1000);

constexpr char kMakeThread[] = "CSlimIOCommandSocket::MakeThread";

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
  m_nMaxClients = max_clients;
  m_nPort = port;
  for (int32_t i = 0; i < m_nPacketThreads; ++i) {
    m_Loops.push_back(std::make_unique<EventLoop>(kMakeThread));
  }
  m_pClientIndexQ = std::make_unique<ArrayIndexQ>(max_clients, [this] { return CreateClientRecord(); });
  for (int32_t i = 0; i < m_pClientIndexQ->capacity(); ++i) {
    CClientConnection* record = m_pClientIndexQ->Record(i);
    if (record == nullptr) {
      WriteServiceLog(kLogClientIndexQCreateFailed, "CSlimIOCommandSocket::InitServer");
      exit(-1);
    }
    // Slots are taken round robin, so consecutive connections land on
    // consecutive loops.
    const int32_t loop = i % m_nPacketThreads;
    record->BindSocket(std::make_unique<StreamSocket>(m_Loops[loop].get(), this, record), loop);
  }
  for (int32_t i = 0; i < m_nPacketThreads; ++i) {
    m_Loops[i]->Start();
    m_Loops[i]->RunEvery(std::chrono::seconds(1), [this, i] { CloseLateLogins(i); });
  }
  m_Ready.Restart(m_nCommandWorkers);
  m_WorkerThreads.clear();
  for (int32_t i = 0; i < m_nCommandWorkers; ++i) {
    m_WorkerThreads.push_back(StartThread([this, i] { WorkerThreadProc(i); }, kMakeThread));
  }
  m_bInit = true;
  return true;
}

bool CSlimIOCommandSocket::StartServer(int32_t port, int32_t max_clients, int32_t packet_threads) {
  if (!InitServer(port, max_clients, packet_threads)) return false;
  const char* step = "";
  if (!m_ServerSocket.Open(static_cast<uint16_t>(port), &step, m_ListenAddress)) {
    const char* error = m_ServerSocket.error().c_str();
    if (std::strcmp(step, "socket") == 0) {
      WriteServiceLog(kLogCommandSocketNotOpened, error);
    } else if (std::strcmp(step, "bind") == 0) {
      WriteServiceLog(kLogStartServerBindError, error);
    } else {
      WriteServiceLog(kLogStartServerListenError, error);
    }
    return false;
  }
  m_nPort = m_ServerSocket.port();
  if (!m_TrustedProxies.empty()) {
    m_pProxyReader = std::make_unique<ProxyHeaderReader>(kMakeThread, kProxyHeaderTimeout);
    if (!m_pProxyReader->Start()) return false;
  }
  m_AcceptThread = StartThread([this] { AcceptThreadProc(); }, kMakeThread);
  return true;
}

void CSlimIOCommandSocket::AcceptThreadProc() {
  while (OnAccept() != kStopMarker) {
  }
}

CClientConnection* CSlimIOCommandSocket::OnAccept() {
  std::string address;
  int fd = m_ServerSocket.Accept(&address);
  if (fd < 0) return m_ServerSocket.is_shut_down() ? kStopMarker : nullptr;
  // A trusted proxy's connection is taken once its header names the member;
  // the accept thread goes on meanwhile.
  if (m_pProxyReader != nullptr && m_TrustedProxies.Contains(address)) {
    m_pProxyReader->Read(fd, [this, address](int proxied, const ProxyHeaderResult& result) {
      OnProxyHeader(proxied, address, result);
    });
    return nullptr;
  }
  return AdmitConnection(fd, address);
}

void CSlimIOCommandSocket::OnProxyHeader(int fd, const std::string& proxy, const ProxyHeaderResult& result) {
  // A header that completes while accepting stops is too late: no
  // connection is taken any more.
  if (m_ServerSocket.is_shut_down()) {
    ResetDescriptor(fd);
    return;
  }
  if (result.status != ProxyParse::kComplete) {
    {
      MutexLock lock(&m_csAccept);
      LogBadProxyHeader(proxy, result.error);
    }
    ResetDescriptor(fd);
    return;
  }
  AdmitConnection(fd, result.header.local ? proxy : result.header.source_address);
}

void CSlimIOCommandSocket::LogBadProxyHeader(const std::string& proxy, const char* error) {
  ++m_nBadHeadersSinceLog;
  auto now = std::chrono::steady_clock::now();
  if (now - m_tLastBadHeaderLog < std::chrono::seconds(1)) return;
  WriteServiceLog(kLogProxyConnectionClosed, "CSlimIOCommandSocket::OnAccept", proxy.c_str(), error,
                  m_nBadHeadersSinceLog);
  m_tLastBadHeaderLog = now;
  m_nBadHeadersSinceLog = 0;
}

CClientConnection* CSlimIOCommandSocket::AdmitConnection(int fd, const std::string& address) {
  MutexLock accepting(&m_csAccept);
  // Neither one address nor many together can take the slots that members
  // need. Once those before login fill their share, or every slot is taken,
  // a connection from an address that holds fewer of them than another takes
  // the place of that other address's oldest one, so that many addresses
  // cannot lock out one that holds none.
  std::string busiest = address;
  BeforeLoginCount count = CountBeforeLogin(address, &busiest);
  if (count == BeforeLoginCount::kMakeRoom) {
    LogRefusedBeforeLogin(busiest, true);
    CloseOldestBeforeLogin(busiest);
    count = CountBeforeLogin(address, &busiest);
  }
  if (count != BeforeLoginCount::kCounted) {
    GetNetMetrics().refused_limit.Add();
    LogRefusedBeforeLogin(address, count == BeforeLoginCount::kAddressFull);
    ResetDescriptor(fd);
    return nullptr;
  }
  CClientConnection* client = RegisterClient(fd, address);
  if (client == nullptr) {
    GetNetMetrics().refused_slots.Add();
    ReleaseBeforeLogin(address);
    return nullptr;
  }
  GetNetMetrics().connections_accepted.Add();
  if (client->m_nState.load() == kClientClosed) return client;
  // The strand has the connection's start before any of its messages can
  // arrive: the first receive is posted only after this.
  Packet start;
  start.index = client->m_nIndex.load();
  start.connection = client->connection();
  start.kind = Packet::Kind::kConnectionStart;
  PushAndRun(client, std::move(start));
  bool posted;
  {
    std::lock_guard<std::mutex> lock(client->m_csCompletion);
    ResetRecvBuffer(&client->m_RecvBuffer);
    posted = PostRecvSchedule(client);
  }
  if (!posted) CloseClient(client);
  return client;
}

void CSlimIOCommandSocket::LogRefusedBeforeLogin(const std::string& address, bool address_full) {
  // A flood of refused connections writes a line a second, not one each.
  ++m_nRefusedSinceLog;
  auto now = std::chrono::steady_clock::now();
  if (now - m_tLastRefusalLog < std::chrono::seconds(1)) return;
  if (address_full) {
    WriteServiceLog(kLogTooManyBeforeLoginFrom, "CSlimIOCommandSocket::OnAccept", address.c_str(),
                    m_nRefusedSinceLog);
  } else {
    WriteServiceLog(kLogTooManyBeforeLogin, "CSlimIOCommandSocket::OnAccept", m_nRefusedSinceLog);
  }
  m_tLastRefusalLog = now;
  m_nRefusedSinceLog = 0;
}

CClientConnection* CSlimIOCommandSocket::RegisterClient(int fd, const std::string& address) {
  if (m_pClientIndexQ->used() >= m_pClientIndexQ->capacity()) {
    WriteServiceLog(kLogClientIndexQFull);
    ResetDescriptor(fd);
    return nullptr;
  }
  int32_t index = m_pClientIndexQ->GetIndex();
  if (index == INVALID_INDEX_VALUE) {
    WriteServiceLog(kLogRegisterClientNoIndex);
    ResetDescriptor(fd);
    return nullptr;
  }
  CClientConnection* client = m_pClientIndexQ->GetData(index);
  if (client == nullptr) {
    WriteServiceLog(kLogRegisterClientNoSlot);
    ResetDescriptor(fd);
    return nullptr;
  }
  bool registered;
  {
    std::lock_guard<std::mutex> lock(client->m_csCompletion);
    client->m_nIndex = index;
    client->m_pOwner = this;
    client->m_RecvBuffer.total = 0;
    client->m_RecvBuffer.done = 0;
    client->m_bRecvPaused = false;
    client->m_tAccepted = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> peer(client->m_csPeerAddress);
      client->m_strPeerAddress = address;
    }
    client->m_bCountedBeforeLogin = true;
    int error = 0;
    // Under the sender's lock: a reply of the previous connection being
    // submitted now is refused or finished before the new socket is set up.
    registered = client->m_Sender.Attach(fd, &error);
    client->m_nState = kClientConnected;
  }
  if (!registered) {
    WriteServiceLog(kLogLoopRegisterError);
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
  WriteServiceLog(kLogCommandRecvError, "CSlimIOCommandSocket::PostRecvSchedule",
                  client->LogUserId().c_str(), client->m_nIndex.load());
  return false;
}

bool CSlimIOCommandSocket::CloseConnection(CClientConnection* client, uint64_t connection) {
  // As a completion would: a new connection taking the slot meanwhile is
  // never closed by this.
  std::lock_guard<std::mutex> lock(client->m_csCompletion);
  if (client->connection() != connection || client->m_nState.load() == kClientClosed) return false;
  return CloseClient(client);
}

void CSlimIOCommandSocket::CloseClientAfterSend(CClientConnection* client) {
  if (client == nullptr || client->m_nState.load() == kClientClosed) return;
  client->m_Sender.CloseAfterSend();
}

bool CSlimIOCommandSocket::CloseClient(CClientConnection* client) {
  if (client == nullptr) return false;
  if (client->m_nState.exchange(kClientClosed) == kClientClosed) return false;
  client->m_Sender.Clear();
  // The strand goes on, to drop the messages that waited for the replies.
  ResumeCommands(client);
  int32_t index = client->m_nIndex.load();
  WriteServiceLog(kLogClientClosed, "CSlimIOCommandSocket::CloseClient", client->LogUserId().c_str(), index);
  int error = 0;
  // The socket is closed before the slot is freed, so that a new connection
  // taking the slot never has its socket closed by this call.
  // A connection shut down after its last reply closes in order; every other
  // close is a reset.
  bool closed = client->m_pSocket->Close(!client->m_Sender.shutdown_sent(), &error);
  UncountBeforeLogin(client);
  OnClientClosed(client);
  client->m_nMemberKey = 0;
  client->m_nIndex = -1;
  if (m_pClientIndexQ) m_pClientIndexQ->ReleaseIndex(index);
  if (!closed) {
    WriteServiceLog(kLogCloseSocketError, "CSlimIOCommandSocket::CloseClient", error);
    return false;
  }
  return true;
}

void CSlimIOCommandSocket::SetLoginLimits(std::chrono::seconds timeout, int32_t per_address) {
  m_nLoginTimeoutSeconds = timeout.count();
  m_nBeforeLoginPerAddress = per_address;
}

void CSlimIOCommandSocket::SetBeforeLoginLimit(int32_t total) { m_nBeforeLoginTotal = total; }

int32_t CSlimIOCommandSocket::ConnectionsBeforeLogin() { return m_BeforeLogin.Total(); }

CSlimIOCommandSocket::BeforeLoginCount CSlimIOCommandSocket::CountBeforeLogin(
    const std::string& address, std::string* busiest) {
  const bool table_full = m_pClientIndexQ->used() >= m_pClientIndexQ->capacity();
  const int32_t count = m_BeforeLogin.Count(address);
  if (count >= m_nBeforeLoginPerAddress.load()) return BeforeLoginCount::kAddressFull;
  const bool share_full = m_BeforeLogin.Total() >= m_nBeforeLoginTotal.load();
  if (share_full || table_full) {
    // Room is made only where it leaves the other address no fewer than
    // this one. A full table without that is refused as a full table.
    if (count + 1 < m_BeforeLogin.Busiest(busiest)) return BeforeLoginCount::kMakeRoom;
    if (share_full) return BeforeLoginCount::kAllFull;
  }
  m_BeforeLogin.TryAdd(address, 0);
  return BeforeLoginCount::kCounted;
}

void CSlimIOCommandSocket::CloseOldestBeforeLogin(const std::string& address) {
  // The accept times and addresses it reads are set under m_csAccept, which
  // the caller holds.
  CClientConnection* oldest = nullptr;
  for (int32_t i = 0; i < m_pClientIndexQ->capacity(); ++i) {
    CClientConnection* client = m_pClientIndexQ->GetData(i);
    if (client == nullptr || !client->m_bCountedBeforeLogin.load() ||
        client->m_strPeerAddress != address) {
      continue;
    }
    if (oldest == nullptr || client->m_tAccepted < oldest->m_tAccepted) oldest = client;
  }
  if (oldest != nullptr) CloseConnection(oldest, oldest->connection());
}

void CSlimIOCommandSocket::ReleaseBeforeLogin(const std::string& address) { m_BeforeLogin.Remove(address); }

void CSlimIOCommandSocket::UncountBeforeLogin(CClientConnection* client) {
  if (client->m_bCountedBeforeLogin.exchange(false)) ReleaseBeforeLogin(client->m_strPeerAddress);
}

void CSlimIOCommandSocket::OnLoggedIn(CClientConnection* client) { UncountBeforeLogin(client); }

void CSlimIOCommandSocket::CloseLateLogins(int32_t loop) {
  const auto deadline =
      std::chrono::steady_clock::now() - std::chrono::seconds(m_nLoginTimeoutSeconds.load());
  for (int32_t i = loop; i < m_pClientIndexQ->capacity(); i += m_nPacketThreads) {
    CClientConnection* client = m_pClientIndexQ->GetData(i);
    if (client == nullptr || !client->m_bCountedBeforeLogin.load()) continue;
    std::lock_guard<std::mutex> lock(client->m_csCompletion);
    if (client->m_nState.load() != kClientConnected || client->m_tAccepted > deadline) continue;
    WriteServiceLog(kLogNoLoginInTime, "CSlimIOCommandSocket::CloseLateLogins", client->LogUserId().c_str(),
                    i);
    CloseClient(client);
  }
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
    // A client already closing after its last reply waits too: that reply
    // may still be on its way.
    if (!client->m_Sender.Idle() || client->m_Sender.closing_after_send()) {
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
        pending = client != nullptr && client->m_Sender.closing_after_send() &&
                  client->m_nState.load() != kClientClosed &&
                  (!client->m_Sender.shutdown_sent() || client->m_pSocket->UnsentBytes() > 0);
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

void CSlimIOCommandSocket::StopAccepting() {
  // Shutting the listening socket down ends the blocking accept; the
  // descriptor is closed once the accept thread has ended.
  m_ServerSocket.Shutdown();
  if (m_AcceptThread.joinable()) m_AcceptThread.join();
  m_ServerSocket.Close();
  // Connections still waiting for their header are reset.
  m_pProxyReader.reset();
}

void CSlimIOCommandSocket::CloseServer() {
  if (m_bInit) {
    // No connection is taken while the others are closed.
    StopAccepting();
    CloseAllClients();
    // The loops end before the sockets that belong to them go, and the
    // workers (each after the item it runs) before the records they read.
    for (auto& loop : m_Loops) {
      loop->Stop();
      WriteServiceLog(kLogPacketThreadStop);
    }
    m_Ready.Stop();
    m_WorkerThreads.clear();
    m_pClientIndexQ.reset();
    m_Loops.clear();
    m_bInit = false;
  }
}

thread_local CSlimIOCommandSocket::WorkerContext* CSlimIOCommandSocket::t_pWorker = nullptr;

int32_t CSlimIOCommandSocket::CurrentWorker() const {
  return t_pWorker != nullptr && t_pWorker->owner == this ? t_pWorker->number : -1;
}

void CSlimIOCommandSocket::WorkerThreadProc(int32_t number) {
  WorkerContext context;
  context.owner = this;
  context.number = number;
  context.send_starts.assign(m_Loops.size(), {});
  t_pWorker = &context;
  ReadyQueue::Entry entry;
  while (m_Ready.Take(number, &entry)) {
    if (entry.client != nullptr) {
      RunStrand(entry.client);
      FlushSendStarts(&context);
    } else if (entry.task) {
      entry.task();
    }
    entry = ReadyQueue::Entry();
  }
  t_pWorker = nullptr;
}

bool CSlimIOCommandSocket::PushToStrand(CClientConnection* client, Packet item) {
  return !client->m_Strand.Push(std::move(item)) || Schedule(client);
}

bool CSlimIOCommandSocket::Schedule(CClientConnection* client) {
  ReadyQueue::Entry entry;
  entry.client = client;
  return m_Ready.Push(std::move(entry));
}

void CSlimIOCommandSocket::PushAndRun(CClientConnection* client, Packet item) {
  const bool here = RunsWhereItArrives(item);
  if (!client->m_Strand.Push(std::move(item))) return;
  if (here) {
    RunArrived(client);
  } else {
    Schedule(client);
  }
}

void CSlimIOCommandSocket::RunArrived(CClientConnection* client) {
  Packet item;
  bool more = false;
  if (!client->m_Strand.TakeNext(&item, &more)) return;
  // The strand may have had items of the slot's previous connection first,
  // or its replies wait to go out: the workers see to that.
  if (!RunsWhereItArrives(item) || (item.kind == Packet::Kind::kMessage && RepliesOverBound(client))) {
    client->m_Strand.PushFront(std::move(item));
    Schedule(client);
    return;
  }
  RunItem(client, item);
  // What came meanwhile (an event, say) is the workers'.
  if (client->m_Strand.DueAfterRun()) Schedule(client);
}

bool CSlimIOCommandSocket::PostEvent(CClientConnection* client, Packet event) {
  event.kind = Packet::Kind::kEvent;
  event.payload.clear();
  return PushToStrand(client, std::move(event));
}

bool CSlimIOCommandSocket::PostTask(std::function<void()> task) {
  ReadyQueue::Entry entry;
  entry.task = std::move(task);
  return m_Ready.Push(std::move(entry));
}

// Items one strand runs before the other due strands get their turn.
constexpr int kStrandSlice = 64;

void CSlimIOCommandSocket::RunStrand(CClientConnection* client) {
  Packet packet;
  bool more = false;
  for (int i = 0; i < kStrandSlice; ++i) {
    if (!client->m_Strand.TakeNext(&packet, &more)) return;
    if (packet.kind == Packet::Kind::kMessage && RepliesOverBound(client)) {
      client->m_Strand.WaitForReplies(std::move(packet));
      // The replies may have drained before the strand waited, and then
      // nobody else ends the wait.
      ResumeCommands(client);
      continue;
    }
    t_pWorker->batched = more;
    RunItem(client, packet);
  }
  // Still with the workers: the strand waits behind the others that are due
  // (and goes idle there if nothing is left).
  Schedule(client);
}

void CSlimIOCommandSocket::RunItem(CClientConnection* client, const Packet& packet) {
  // A message of a connection that has closed since it came (as those that
  // waited for its replies) never runs; it only gives back its cost.
  const bool gone = packet.kind == Packet::Kind::kMessage &&
                    (client->m_nState.load() == kClientClosed || client->connection() != packet.connection);
  // A failing command must not end a worker.
  try {
    switch (packet.kind) {
      case Packet::Kind::kConnectionStart:
        OnConnect(client, packet.connection);
        break;
      case Packet::Kind::kEvent:
        OnEvent(client, packet);
        break;
      case Packet::Kind::kMessage:
        if (!gone) OnPacket(packet);
        break;
    }
  } catch (const std::exception& e) {
    WriteServiceLog(kLogCommandException, "CSlimIOCommandSocket::WorkerThreadProc", packet.index, e.what());
  } catch (...) {
    WriteServiceLog(kLogCommandExceptionUnknown, "CSlimIOCommandSocket::WorkerThreadProc", packet.index);
  }
  if (client->m_bRunAgain) {
    client->m_bRunAgain = false;
    client->m_Strand.PushFront(packet);
    return;
  }
  if (packet.kind == Packet::Kind::kMessage) {
    client->m_nInboundBytes -= PacketCost(packet.payload.size());
    ResumeRecv(client);
  }
}

}  // namespace strova
