// CDataSide: the data transfer subsystem as the command handlers reach it.
// The data channels and data servers are built on the command server, so the
// server cannot call them directly; the service hands it this interface at
// start-up. Without one, PASV fails and no transfer can start.
#pragma once

#include <cstdint>
#include <memory>

#include "ftp/data_path.h"

namespace strova {

class CLIENT_DATA;
class SessionHold;

class CDataSide {
 public:
  virtual ~CDataSide() = default;

  // PASV: opens a new data path for client by the data mode in force: a
  // classic channel listening on a port of the passive port pool, or a new
  // session id on the freest data server, entered into the session-id index.
  // Null when none can be opened (then nothing of it is left open). The
  // client's earlier path has ended. On the client's strand, under its lock.
  virtual std::unique_ptr<CDataPath> OpenDataPath(CLIENT_DATA* client) = 0;

  // A transfer has been prepared for the session id of hold on the data
  // server of port. The data session that claimed the id, if one is
  // connected and waiting, starts it. Any thread.
  virtual void WakeDataSession(SessionHold* hold, int32_t port) = 0;

  // The client has left the data path of hold's session id on the data
  // server of port (a new PASV, its end, or its going). The data session
  // that claimed the id is reset unless its transfer has finished. Any
  // thread.
  virtual void EndDataSession(SessionHold* hold, int32_t port) = 0;
};

}  // namespace strova
