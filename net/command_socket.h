// CSlimIOCommandSocket: the TCP server engine of the command connection. It
// owns the listening socket, the fixed client slot table, the completion port
// and four kinds of threads: one accept thread, the completion (packet)
// threads that move bytes and assemble frames, one worker thread that hands
// every complete inbound message to OnPacket in arrival order, and the caller
// of StartServer/CloseServer. At most one send per client is in flight; the
// rest wait in the client's send queue.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/array_index_q.h"
#include "net/client_connection.h"
#include "net/completion_port.h"
#include "net/listen_socket.h"
#include "net/packet.h"
#include "net/thread_param.h"

namespace strova {

class CSlimIOCommandSocket : public CompletionSink {
 public:
  CSlimIOCommandSocket();
  ~CSlimIOCommandSocket() override;
  CSlimIOCommandSocket(const CSlimIOCommandSocket&) = delete;
  CSlimIOCommandSocket& operator=(const CSlimIOCommandSocket&) = delete;

  // Creates the completion port, the slot table and the (waiting) threads.
  // False when already initialised or the completion port cannot be made.
  virtual bool InitServer(int32_t port, int32_t max_clients, int32_t packet_threads);
  // InitServer, then listens on port (0 = a free port, see port()) and
  // releases the threads.
  virtual bool StartServer(int32_t port, int32_t max_clients, int32_t packet_threads);
  // Resets every client, closes the listening socket, joins every thread and
  // destroys the slot table and the completion port.
  virtual void CloseServer();
  // Closes a client with a reset and frees its slot. False when it was already
  // closed or its socket could not be closed.
  virtual bool CloseClient(CClientConnection* client);
  // Queues one outbound message for client; callable from any thread. False
  // when the message is too long or the client is closed.
  bool OnSendBuffer(int32_t length, const char* bytes, CClientConnection* client);
  // Lets the replies already queued for client go out, then shuts the
  // connection down for writing; the slot is freed when the peer has closed
  // (or by CloseServer). New messages are refused from here on.
  void CloseClientAfterSend(CClientConnection* client);

  // The bound port once started (the requested one, or the one chosen for 0).
  int32_t port() const { return m_nPort; }
  int32_t max_clients() const { return m_nMaxClients; }
  int32_t packet_thread_count() const { return m_nPacketThreads; }
  // The slot table while initialised, else nullptr.
  ArrayIndexQ* client_index_q() { return m_pClientIndexQ.get(); }

 protected:
  // One complete inbound message, on the worker thread.
  virtual void OnPacket(const Packet& packet) = 0;
  // A receive completed into client's receive buffer (done already advanced).
  virtual void OnRecv(IoBuffer* buffer, CClientConnection* client) = 0;
  // Accepts one connection; returns the client, nullptr, or kStopMarker.
  virtual CClientConnection* OnAccept(ThreadParam* param);
  // The record type of the derived server's slots.
  virtual std::unique_ptr<CClientConnection> CreateClientRecord();
  // Runs inside CloseClient once the socket is closed and before the slot is
  // freed: the derived server releases what the connection held.
  virtual void OnClientClosed(CClientConnection* /*client*/) {}
  // Whether outbound frames carry the length field (false in plain mode).
  virtual bool SendsLengthField() const { return true; }

  bool PostRecvSchedule(CClientConnection* client);
  bool PostSendSchedule(CClientConnection* client);
  // Continues or finishes the send of a frame; true when it is done.
  bool OnSendComplete(IoBuffer* buffer, CClientConnection* client);
  CClientConnection* RegisterClient(int fd);
  // The record of a slot in use, else nullptr.
  CClientConnection* GetClient(int32_t index);

  // Returned by OnAccept to end the accept thread.
  static CClientConnection* const kStopMarker;

  PacketQueue m_RecvQueue;

 private:
  void OnCompletion(void* key, IoBuffer* buffer, uint64_t generation, int error,
                    size_t transferred) override;
  // Starts the next queued send of client if none is in flight.
  void ScheduleSend(CClientConnection* client);
  void AcceptThreadProc(ThreadParam* param);
  void PacketThreadProc(ThreadParam* param);
  void WorkerThreadProc(ThreadParam* param);
  bool CloseAllClients();

  int32_t m_nMaxClients = 0;
  int32_t m_nPort = 0;
  int32_t m_nPacketThreads = 0;
  std::atomic<bool> m_bInit{false};
  std::unique_ptr<CompletionPort> m_pCompletionPort;
  CListenSocket m_ServerSocket;
  std::unique_ptr<ArrayIndexQ> m_pClientIndexQ;
  std::vector<std::thread> m_PacketThreads;
  bool m_bPacketThreadsMade = false;
  ThreadParam m_PacketThreadParam;
  std::vector<std::thread> m_AcceptThread;
  ThreadParam m_AcceptThreadParam;
  std::vector<std::thread> m_WorkerThread;
  ThreadParam m_WorkerThreadParam;
};

}  // namespace strova
