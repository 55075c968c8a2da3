// SessionHold: what a data-server session holds of the client whose session
// id it claimed: the client, the command connection and data path the id
// was given to (its serial, and the path itself), and (DataSessionHold)
// the session that claimed it and whether the id has ended since. The
// session-id index ends it under the client's transfer lock when the id
// leaves the index, so a step of the session that finds it not ended under
// that lock works on the client's transfer and path until it lets the lock
// go, without a look-up of its own. Shared by the index entry, the path and
// the session.
#pragma once

#include <cstdint>

#include "net/data_session.h"

namespace strova {

class CDataServerPath;
class CLIENT_DATA;

class SessionHold : public DataSessionHold {
 public:
  SessionHold(CLIENT_DATA* client, uint64_t connection, uint64_t data_serial, CDataServerPath* path)
      : m_pClient(client), m_nConnection(connection), m_nDataSerial(data_serial), m_pPath(path) {}

  // Null when the slot had no client record when the id was given.
  CLIENT_DATA* client() const { return m_pClient; }
  uint64_t connection() const { return m_nConnection; }
  uint64_t data_serial() const { return m_nDataSerial; }
  // The path the id belongs to, alive while the hold has not ended (under
  // the client's transfer lock). Null when the id was entered without one.
  CDataServerPath* path() const { return m_pPath; }

 private:
  CLIENT_DATA* const m_pClient;
  const uint64_t m_nConnection;
  const uint64_t m_nDataSerial;
  CDataServerPath* const m_pPath;
};

}  // namespace strova
