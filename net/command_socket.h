// CSlimIOCommandSocket: the TCP server engine of the command connection. It
// owns the listening socket, the fixed client slot table, the completion
// threads (one event loop each; a connection stays on one loop for its life),
// the accept thread, and the command workers. Each client's work (its
// messages, its connection's start, the events posted for it) is a strand
// (net/command_strand.h): run one item at a time in arrival order, on
// whichever worker is free, while other clients' strands run on the other
// workers. At most one send per client is in
// flight; the rest wait in the client's sender (net/client_sender.h). A client
// whose peer does not read its replies is no longer read from until they drain,
// so what one client sends never costs more than a bounded amount of memory.
//
// Threads end in a fixed order (accept, clients, loops, workers) in CloseServer;
// the thread objects join in their destructors as well.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/address_counter.h"
#include "net/array_index_q.h"
#include "net/client_connection.h"
#include "net/completion_sink.h"
#include "net/event_loop.h"
#include "net/listen_socket.h"
#include "net/packet.h"
#include "net/proxy_header_reader.h"
#include "net/ready_queue.h"
#include "net/trusted_proxies.h"
#include "platform/mutex.h"

namespace strova {

// Above this many bytes held for a client (see CClientConnection::Backlog)
// the engine stops reading from it; it reads again at half of it. Above this
// many bytes of unsent replies the client's strand also pauses before its
// next command, as commands may draw far larger replies than they are; it
// goes on, in order, at half of it.
constexpr int64_t kClientBacklogLimit = 256 * 1024;
// Command workers when SetCommandWorkers was not called.
constexpr int32_t kDefaultCommandWorkers = 4;

class CSlimIOCommandSocket : public CompletionSink {
 public:
  CSlimIOCommandSocket();
  ~CSlimIOCommandSocket() override;
  CSlimIOCommandSocket(const CSlimIOCommandSocket&) = delete;
  CSlimIOCommandSocket& operator=(const CSlimIOCommandSocket&) = delete;

  // Creates the completion loops, the slot table and the workers. False when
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
  bool QueueMessage(int32_t length, const char* bytes, CClientConnection* client, uint64_t connection);
  // The same for the connection whose command the client's strand runs now.
  bool QueueMessage(int32_t length, const char* bytes, CClientConnection* client) {
    return QueueMessage(length, bytes, client, client->m_nCommandConnection.load());
  }
  // Holds the connection `connection` of client for `delay`: its replies
  // wait, in order, and the rest of its strand does not run until then. The
  // workers go on with the other clients meanwhile. On client's strand.
  void HoldConnection(CClientConnection* client, uint64_t connection,
                      std::chrono::milliseconds delay);
  // The message client's strand runs now runs again after `delay`, ahead of
  // the rest of the strand, which waits as well. On client's strand.
  void RunAgainAfter(CClientConnection* client, std::chrono::milliseconds delay);
  // Appends an event (Packet::Kind::kEvent, for `connection`) to client's
  // strand, to run in order with its messages (OnEvent). Any thread; false
  // when the workers have stopped.
  bool PostEvent(CClientConnection* client, Packet event);
  // Runs task on one of the workers, outside every strand. Any thread.
  bool PostTask(std::function<void()> task);

  // How many command workers InitServer starts (at least one). Before
  // InitServer.
  void SetCommandWorkers(int32_t workers) { m_nCommandWorkers = workers < 1 ? 1 : workers; }
  int32_t command_worker_count() const { return m_nCommandWorkers; }
  // The number (0 up to command_worker_count() - 1) of the calling command
  // worker of this engine, -1 on any other thread.
  int32_t CurrentWorker() const;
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
  // The proxies whose connections begin with a PROXY header naming the
  // member's address, which then stands for the connection's peer (limits,
  // data connection checks, logs); the data paths take the same. Before
  // StartServer. From any other address no header is looked for.
  void SetTrustedProxies(const TrustedProxies& proxies) { m_TrustedProxies = proxies; }
  const TrustedProxies& trusted_proxies() const { return m_TrustedProxies; }
  // Why the listening socket could not be opened, naming address and port.
  const std::string& listen_error() const { return m_ServerSocket.error(); }
  // True while the command port listens: from the start until the stop
  // closes it.
  bool listening() const { return !m_ServerSocket.is_shut_down(); }
  // The connections that hold a slot and have not logged in.
  int32_t ConnectionsBeforeLogin();

  // The bound port once started (the requested one, or the one chosen for 0).
  int32_t port() const { return m_nPort; }
  int32_t max_clients() const { return m_nMaxClients; }
  int32_t packet_thread_count() const { return m_nPacketThreads; }
  // The slot table while initialised, else nullptr.
  ArrayIndexQ* client_index_q() { return m_pClientIndexQ.get(); }

 protected:
  // One complete inbound message, on its client's strand.
  virtual void OnPacket(const Packet& packet) = 0;
  // A connection took the slot of client; on its strand, before any message
  // of that connection.
  virtual void OnConnect(CClientConnection* /*client*/, uint64_t /*connection*/) {}
  // An event posted with PostEvent, on client's strand.
  virtual void OnEvent(CClientConnection* /*client*/, const Packet& /*event*/) {}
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
  // Whether item may run on the thread it arrives on (the client's loop for
  // a message, the accept thread for a connection's start) when the strand
  // is idle, instead of waking a worker for it: only work that never waits
  // for the database, the disk or another client, since the loop's other
  // clients wait meanwhile. Any thread.
  virtual bool RunsWhereItArrives(const Packet& /*item*/) const { return false; }

  // For OnRecv: appends a complete message to the client's strand (its cost
  // counted, see PacketCost). One that RunsWhereItArrives and finds the
  // strand idle runs on the loop once OnCompletion has let go of the
  // completion lock.
  void QueuePacket(CClientConnection* client, std::string payload);
  // For OnRecv: posts the next receive unless the client's backlog, with
  // `incoming` (a PacketCost) about to be queued, is over its bound, in which case the
  // receive waits until it drains. False when the receive could not be posted.
  bool ContinueRecv(CClientConnection* client, int64_t incoming);
  bool PostRecvSchedule(CClientConnection* client);
  // Takes a slot for a connection from address (counted before login).
  CClientConnection* RegisterClient(int fd, const std::string& address) REQUIRES(m_csAccept);
  // Counts a connection from address before login, takes a slot for it and
  // starts it; the client, or nullptr when it was refused. Accept thread or
  // the proxy header reader's.
  CClientConnection* AdmitConnection(int fd, const std::string& address);
  // The record of a slot in use, else nullptr.
  CClientConnection* GetClient(int32_t index);

  // Returned by OnAccept to end the accept thread.
  static CClientConnection* const kStopMarker;

 private:
  void OnCompletion(void* key, IoBuffer* buffer, uint64_t generation, int error,
                    size_t transferred) override;
  // Posts the held-back receive of client once its backlog has drained.
  void ResumeRecv(CClientConnection* client);
  // True when client's unsent replies are over their bound: its strand
  // waits before its next message until ResumeCommands.
  bool RepliesOverBound(CClientConnection* client);
  // Lets client's strand go on once its unsent replies have drained to half
  // of their bound (or the connection has closed).
  void ResumeCommands(CClientConnection* client);
  void AcceptThreadProc();
  // A trusted proxy's connection with its header read: admitted with the
  // member's address, or closed when the header is missing or malformed.
  void OnProxyHeader(int fd, const std::string& proxy, const ProxyHeaderResult& result);
  // Logs a proxy's connection closed for its header, at most a line a
  // second.
  void LogBadProxyHeader(const std::string& proxy, const char* error) REQUIRES(m_csAccept);
  // A send a worker left to a client's loop.
  struct SendStart {
    CClientConnection* client;
    uint64_t connection;
  };
  // What a command worker keeps while it runs a slice of a strand.
  struct WorkerContext {
    const CSlimIOCommandSocket* owner = nullptr;
    int32_t number = 0;
    // More of the strand waits: its sends are left to the loops.
    bool batched = false;
    // The sends left to each loop in this slice.
    std::vector<std::vector<SendStart>> send_starts;
  };
  // The calling worker's context; null on any other thread.
  static thread_local WorkerContext* t_pWorker;
  void WorkerThreadProc(int32_t number);
  // Appends item to client's strand and hands the strand to the workers
  // when it became due.
  bool PushToStrand(CClientConnection* client, Packet item);
  // Hands a due strand to the workers.
  bool Schedule(CClientConnection* client);
  // Appends item to client's strand; when the strand became due, runs it
  // here if item RunsWhereItArrives (see RunArrived), else hands it to the
  // workers.
  void PushAndRun(CClientConnection* client, Packet item);
  // Runs the first item of client's due strand on the calling thread, which
  // is no worker, when it RunsWhereItArrives and its replies are within
  // their bound; hands the strand to the workers for the rest.
  void RunArrived(CClientConnection* client);
  // Runs up to a slice of client's strand; what is left waits behind the
  // other strands that are due.
  void RunStrand(CClientConnection* client);
  // Runs one item of client's strand.
  void RunItem(CClientConnection* client, const Packet& packet);
  // Hands each loop the sends left to it in the slice just run.
  void FlushSendStarts(WorkerContext* context);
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
  BeforeLoginCount CountBeforeLogin(const std::string& address, std::string* busiest) REQUIRES(m_csAccept);
  // Closes the oldest connection from address that has not logged in.
  // Accept thread.
  void CloseOldestBeforeLogin(const std::string& address) REQUIRES(m_csAccept);
  // Takes one connection off address's count.
  void ReleaseBeforeLogin(const std::string& address);
  // Ends the count of client's connection, if it still counts.
  void UncountBeforeLogin(CClientConnection* client);
  // Logs a connection refused for its address, or for the limit of all
  // addresses together, at most a line a second.
  void LogRefusedBeforeLogin(const std::string& address, bool address_full) REQUIRES(m_csAccept);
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
  // The strands due to run, and the workers' tasks.
  ReadyQueue m_Ready;
  int32_t m_nCommandWorkers = kDefaultCommandWorkers;
  std::vector<std::jthread> m_WorkerThreads;
  std::jthread m_AcceptThread;
  std::atomic<int64_t> m_nLoginTimeoutSeconds{30};
  std::atomic<int32_t> m_nBeforeLoginPerAddress{16};
  std::atomic<int32_t> m_nBeforeLoginTotal{INT32_MAX};
  // Connections before login per peer address (as text). Counted up only
  // under m_csAccept, so that a count checked there stays until it is added.
  AddressCounter m_BeforeLogin;
  TrustedProxies m_TrustedProxies;
  // Reads the headers of trusted proxies' connections; only while there are
  // trusted proxies.
  std::unique_ptr<ProxyHeaderReader> m_pProxyReader;
  // Held while a connection is admitted (by the accept thread, or by the
  // proxy header reader), so that the two admit one at a time.
  Mutex m_csAccept;
  std::chrono::steady_clock::time_point m_tLastRefusalLog GUARDED_BY(m_csAccept);
  int32_t m_nRefusedSinceLog GUARDED_BY(m_csAccept) = 0;
  std::chrono::steady_clock::time_point m_tLastBadHeaderLog GUARDED_BY(m_csAccept);
  int32_t m_nBadHeadersSinceLog GUARDED_BY(m_csAccept) = 0;
};

}  // namespace strova
