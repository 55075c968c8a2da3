// CDataSide: the data transfer subsystem as the command handlers reach it.
// The data channels and data servers are built on the command server, so the
// server cannot call them directly; the service hands it this interface at
// start-up. Without one, PASV fails and no transfer can start.
#pragma once

#include <cstdint>
#include <string>

namespace strova {

class CLIENT_DATA;

class CDataSide {
 public:
  virtual ~CDataSide() = default;

  // Classic mode (PASV): closes client's earlier data channel, takes a port
  // of the passive port pool and starts a data channel listening on it for
  // client. The port, or -1 when no port is free or the channel cannot start
  // (then nothing of it is left open and the port is back in the pool).
  // On the client's strand.
  virtual int32_t OpenDataChannel(CLIENT_DATA* client) = 0;

  // Data-server mode (PASV): assigns client a data server and a new session
  // id, stored in the client's record and the session-id index. False when
  // none can be assigned. On the client's strand.
  virtual bool AssignDataServer(CLIENT_DATA* client) = 0;

  // Data-server mode: a transfer has been prepared for client (its transfer
  // mode is set). The data session that named the client's session id, if
  // one is connected and waiting, starts it. Any thread.
  virtual void WakeDataSession(CLIENT_DATA* client) = 0;

  // Data-server mode: the client has left the data path of session_id on
  // the data server of port (a new PASV, its end, or its going). The data
  // session that named the id is reset unless its transfer has finished.
  // Any thread.
  virtual void EndDataSession(const std::string& session_id, int32_t port) = 0;
};

}  // namespace strova
