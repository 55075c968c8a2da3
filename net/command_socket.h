// CSlimIOCommandSocket: the TCP server engine of the command connection. It
// owns the listening socket, the fixed client slot table, the completion
// threads (one event loop each; a connection stays on one loop for its life),
// the accept thread, and one worker thread that hands every complete inbound
// message to OnPacket in arrival order. At most one send per client is in
// flight; the rest wait in the client's sender (net/client_sender.h). A client
// whose peer does not read its replies is no longer read from until they drain,
// so what one client sends never costs more than a bounded amount of memory.
//
// Threads end in a fixed order (accept, clients, loops, worker) in CloseServer;
// the thread objects join in their destructors as well.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <thread>
#include <vector>

#include "net/array_index_q.h"
#include "net/client_connection.h"
#include "net/completion_sink.h"
#include "net/event_loop.h"
#include "net/listen_socket.h"
#include "net/packet.h"
#include "net/work_queue.h"

namespace strova {

// Above this many bytes held for a client (see CClientConnection::Backlog)
// the engine stops reading from it; it reads again at half of it. Above this
// many bytes of unsent replies the worker also stops running the client's
// commands, which may draw far larger replies than they are; it runs them
// again, in order, at half of it.
constexpr int64_t kClientBacklogLimit = 256 * 1024;

class CSlimIOCommandSocket : public CompletionSink {
 public:
  CSlimIOCommandSocket();
  ~CSlimIOCommandSocket() override;
  CSlimIOCommandSocket(const CSlimIOCommandSocket&) = delete;
  CSlimIOCommandSocket& operator=(const CSlimIOCommandSocket&) = delete;

  // Creates the completion loops, the slot table and the worker. False when
  // already initialised.
  virtual bool InitServer(int32_t port, int32_t max_clients, int32_t packet_threads);
  // InitServer, then listens on port (0 = a free port, see port()) and starts
  // accepting.
  virtual bool StartServer(int32_t port, int32_t max_clients, int32_t packet_threads);
  // Stops accepting, lets queued replies drain briefly, resets every client,
  // and joins every thread; destroys the slot table.
  virtual void CloseServer();
  // Takes no connection any more: the listening socket is closed, so that a
  // new connection is refused, and the accept thread has ended when this
  // returns. The clients already taken stay. Not on the accept thread.
  void StopAccepting();
  // Closes a client with a reset and frees its slot. False when it was already
  // closed or its socket could not be closed.
  virtual bool CloseClient(CClientConnection* client);
  // Queues one outbound message for the connection `connection` of client;
  // callable from any thread. False when the message is too long or that
  // connection is closed or has gone.
  bool OnSendBuffer(int32_t length, const char* bytes, CClientConnection* client, uint64_t connection);
  // The same for the connection whose command the worker runs now.
  bool OnSendBuffer(int32_t length, const char* bytes, CClientConnection* client) {
    return OnSendBuffer(length, bytes, client, client->m_nCommandConnection.load());
  }
  // Holds the connection `connection` of client for `delay`: its replies
  // wait, in order, and its later messages are not run until then. The
  // worker goes on with the other clients meanwhile. Worker thread only.
  void HoldConnection(CClientConnection* client, uint64_t connection,
                      std::chrono::milliseconds delay);
  // The message the worker runs now for client runs again after `delay`,
  // ahead of the connection's later messages, which wait as well. Worker
  // thread only.
  void RunAgainAfter(CClientConnection* client, std::chrono::milliseconds delay);
  // Closes the connection `connection` of client (a reset) unless it has
  // gone already; any thread but client's loop. False when it had gone.
  bool CloseConnection(CClientConnection* client, uint64_t connection);
  // Lets the replies already queued for client go out, then shuts the
  // connection down for writing; the slot is freed when the peer has closed
  // (or by CloseServer). New messages are refused from here on.
  void CloseClientAfterSend(CClientConnection* client);

  // Connections that have not logged in within `timeout` are closed, and no
  // address may hold more than `per_address` of them at once. Before
  // InitServer (or while running, for the next connections).
  void SetLoginLimits(std::chrono::seconds timeout, int32_t per_address);
  // No more than `total` connections, from all addresses together, may wait
  // for their login at once (until then: as many as there are slots), so
  // that the others stay for members. Before InitServer or while running.
  void SetBeforeLoginLimit(int32_t total);
  // The connection of client has logged in: it no longer counts against its
  // address. Any thread; once per connection.
  void OnLoggedIn(CClientConnection* client);

  // The address the command port (and the data ports) listen on; before
  // StartServer.
  void SetListenAddress(const ListenAddress& address) { m_ListenAddress = address; }
  const ListenAddress& listen_address() const { return m_ListenAddress; }
  // Why the listening socket could not be opened, naming address and port.
  const std::string& listen_error() const { return m_ServerSocket.error(); }

  // The bound port once started (the requested one, or the one chosen for 0).
  int32_t port() const { return m_nPort; }
  int32_t max_clients() const { return m_nMaxClients; }
  int32_t packet_thread_count() const { return m_nPacketThreads; }
  // The slot table while initialised, else nullptr.
  ArrayIndexQ* client_index_q() { return m_pClientIndexQ.get(); }

 protected:
  // One complete inbound message, on the worker thread.
  virtual void OnPacket(const Packet& packet) = 0;
  // A connection took the slot of client; on the worker thread, before any
  // message of that connection.
  virtual void OnConnect(CClientConnection* /*client*/, uint64_t /*connection*/) {}
  // A receive completed into client's receive buffer (done already advanced),
  // on the client's loop thread.
  virtual void OnRecv(IoBuffer* buffer, CClientConnection* client) = 0;
  // Accepts one connection; returns the client, nullptr, or kStopMarker.
  virtual CClientConnection* OnAccept();
  // The record type of the derived server's slots.
  virtual std::unique_ptr<CClientConnection> CreateClientRecord();
  // Runs inside CloseClient once the socket is closed and before the slot is
  // freed: the derived server releases what the connection held.
  virtual void OnClientClosed(CClientConnection* /*client*/) {}
  // Whether outbound frames carry the length field (false in plain mode).
  virtual bool SendsLengthField() const { return true; }

  // For OnRecv: hands a complete message to the worker (its cost counted,
  // see PacketCost).
  void QueuePacket(CClientConnection* client, std::string payload);
  // For OnRecv: posts the next receive unless the client's backlog, with
  // `incoming` (a PacketCost) about to be queued, is over its bound, in which case the
  // receive waits until it drains. False when the receive could not be posted.
  bool ContinueRecv(CClientConnection* client, int64_t incoming);
  bool PostRecvSchedule(CClientConnection* client);
  // Takes a slot for a connection from address (counted before login).
  CClientConnection* RegisterClient(int fd, const std::string& address);
  // The record of a slot in use, else nullptr.
  CClientConnection* GetClient(int32_t index);

  // Returned by OnAccept to end the accept thread.
  static CClientConnection* const kStopMarker;

 private:
  void OnCompletion(void* key, IoBuffer* buffer, uint64_t generation, int error,
                    size_t transferred) override;
  // Posts the held-back receive of client once its backlog has drained.
  void ResumeRecv(CClientConnection* client);
  // True when client's unsent replies are over their bound: the worker holds
  // its messages back until ResumeCommands.
  bool RepliesOverBound(CClientConnection* client);
  // Tells the worker to run client's held messages once its unsent replies
  // have drained.
  void ResumeCommands(CClientConnection* client);
  // On the worker: runs a message, or keeps it behind its client's waiting
  // ones while their replies are over the bound.
  void Dispatch(Packet packet);
  // On the worker: runs the waiting messages of slot `index` in order while
  // its replies stay below their bound.
  void RunWaitingOnReplies(int32_t index);
  void AcceptThreadProc();
  void WorkerThreadProc();
  // Runs a message past the reply bound: or keeps it while a hold of its
  // connection (HoldConnection) runs.
  void RunPacket(const Packet& packet);
  // Runs one message, or the start marker, of client.
  void RunMessage(CClientConnection* client, const Packet& packet);
  // Runs the messages a hold kept waiting, until one of them holds again.
  void RunHeldPackets(CClientConnection* client);
  // Drops what a hold kept waiting: the slot's connection has changed.
  void DropHeldPackets(CClientConnection* client);
  // Hands each loop the sends left to it in the batch just run.
  void FlushSendStarts();
  bool CloseAllClients();
  enum class BeforeLoginCount {
    kCounted,      // the connection counts before login now
    kAddressFull,  // its address holds its limit
    kAllFull,      // all addresses together hold theirs
    kMakeRoom,     // the same, or no slot is free, but *busiest holds more
                   // than this address
  };
  // Counts a connection from address against the limits before login;
  // nothing is counted unless the result is kCounted.
  BeforeLoginCount CountBeforeLogin(const std::string& address, std::string* busiest);
  // Closes the oldest connection from address that has not logged in.
  // Accept thread.
  void CloseOldestBeforeLogin(const std::string& address);
  // Takes one connection off address's count.
  void ReleaseBeforeLogin(const std::string& address);
  // Ends the count of client's connection, if it still counts.
  void UncountBeforeLogin(CClientConnection* client);
  // Logs a connection refused for its address, or for the limit of all
  // addresses together, at most a line a second.
  void LogRefusedBeforeLogin(const std::string& address, bool address_full);
  // Closes the clients of loop `loop` that have not logged in in time.
  void CloseLateLogins(int32_t loop);

  int32_t m_nMaxClients = 0;
  int32_t m_nPort = 0;
  int32_t m_nPacketThreads = 0;
  std::atomic<bool> m_bInit{false};
  ListenAddress m_ListenAddress;
  CListenSocket m_ServerSocket;
  // Declared before the slot table: the sockets in the table belong to these
  // loops, so the table goes first.
  std::vector<std::unique_ptr<EventLoop>> m_Loops;
  std::unique_ptr<ArrayIndexQ> m_pClientIndexQ;
  // Complete inbound messages of all clients, in arrival order.
  WorkQueue<Packet> m_RecvQueue;
  // Per slot, the messages the worker holds back while the slot's replies
  // wait unsent beyond their bound, in order (worker thread only). They
  // still count in the slot's backlog, so that reading stops too.
  std::vector<std::deque<Packet>> m_WaitingOnReplies;
  // True while the worker runs a batch of more than one message.
  std::atomic<bool> m_bWorkerBusy{false};
  // Sends the worker left to each loop during a batch (worker thread only).
  struct SendStart {
    CClientConnection* client;
    uint64_t connection;
  };
  std::vector<std::vector<SendStart>> m_SendStarts;
  std::jthread m_WorkerThread;
  std::jthread m_AcceptThread;
  std::atomic<int64_t> m_nLoginTimeoutSeconds{30};
  std::atomic<int32_t> m_nBeforeLoginPerAddress{16};
  std::atomic<int32_t> m_nBeforeLoginTotal{INT32_MAX};
  // Connections before login per peer address (as text).
  std::mutex m_csBeforeLogin;
  std::unordered_map<std::string, int32_t> m_BeforeLogin;
  // Their sum.
  int32_t m_nBeforeLogin = 0;
  // Accept thread only.
  std::chrono::steady_clock::time_point m_tLastRefusalLog;
  int32_t m_nRefusedSinceLog = 0;
};

}  // namespace strova
