// CDataServerManager: the data servers of data-server mode, one per port of
// the passive range, created and started with the service. It serves PASV:
// it picks the least-loaded server, makes a new random session id and
// opens the client's data path with it, so that the client's data connection to
// that port can name the id and be matched to the client.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ftp/data_path.h"
#include "net/address_counter.h"
#include "net/loop_pool.h"
#include "transfer/data_server.h"

namespace strova {

class CCommandServer;
class CDataSide;
class CLIENT_DATA;
class SessionHold;

class CDataServerManager {
 public:
  CDataServerManager() = default;
  // DestroyDataServers.
  virtual ~CDataServerManager();
  CDataServerManager(const CDataServerManager&) = delete;
  CDataServerManager& operator=(const CDataServerManager&) = delete;

  // The owner of the clients, given to every server created afterwards.
  void SetCommandServer(CCommandServer* server);

  // Replaces the servers by one per port from the smaller to the larger of
  // the two (not yet started). 0 (nothing changed, logged) when a port lies
  // outside 1-65535, else 1.
  int CreateDataServers(uint32_t port_a, uint32_t port_b);
  // Starts packet_threads event loops (at least one), shared by all servers,
  // then every server on its port, listening where the command server does,
  // its sessions held to `limits`.
  // One that fails is dropped, so that PASV never hands its port out, and
  // *failures (may be null) gets why, naming its port. The number of
  // servers that started.
  int StartDataServers(int32_t max_sessions, int32_t packet_threads, const DataSessionLimits& limits,
                       std::vector<std::string>* failures = nullptr);
  // The port of the server with the most free capacity, the higher port on
  // a tie; 0 when there is none.
  uint32_t ChooseDataServerPort();
  // A new session id: a random GUID's eleven fields, each "%X".
  static std::string NewSessionId();
  // The data path of a new session id on the freest server's port for
  // client, entered into the command server's session-id index; side wakes
  // and ends its data session. Null when none can be given.
  std::unique_ptr<CDataPath> AssignDataServer(CLIENT_DATA* client, CDataSide* side);
  // The session on the server of `port` that claimed hold's id, if any,
  // starts the transfer the command side has prepared.
  void WakeDataSession(SessionHold* hold, int32_t port);
  // The session on the server of `port` that claimed hold's id, unless its
  // transfer has finished, is reset: its client has left that data path.
  void EndDataSession(SessionHold* hold, int32_t port);
  // Closes and deletes every server.
  void DestroyDataServers();
  // Empty when there are servers and each listens; otherwise names the
  // first port that does not ("data server port 55300 does not listen").
  std::string ListenProblem();

 private:
  uint32_t ChooseLocked();

  // Guards everything below and makes each assignment one step.
  std::mutex m_csLock;
  // Declared before the servers: their sessions run on these loops, which
  // therefore stop only after the servers have closed.
  LoopPool m_Loops;
  // Connections without an id per address, over all servers.
  AddressCounter m_WithoutId;
  std::map<uint32_t, std::unique_ptr<CDataServer>> m_Servers;
  uint32_t m_nLowestPort = 0;
  uint32_t m_nHighestPort = 0;
  CCommandServer* m_pCommandServer = nullptr;
  int32_t m_nMaxSessions = 0;
};

}  // namespace strova
