// CDataServer: the data server of one port of the passive range. A client
// that got this port and a session id from PASV connects, names its id (a
// token, length-framed), and after "SUCCESS" carries out the transfer the
// command side has prepared for it: the lines of a listing, a download (one
// length header with the bytes still to send, then the raw bytes) or an
// upload (one header with the byte count, then the bytes). The client's
// transfer state is reached only through its session id, and the end of
// every transfer is reported to the command server as a local command, which
// sends the closing reply on the command channel.
#pragma once

#include <cstdint>
#include <string>

#include "net/data_socket.h"

namespace strova {

class CCommandServer;
class SessionClient;

class CDataServer : public CSlimIODataSocket {
 public:
  explicit CDataServer(CCommandServer* server);
  ~CDataServer() override;

  bool StartServer(int32_t port, int32_t max_sessions, int32_t packet_threads) override;

 protected:
  void OnRecv(IoBuffer* buffer, DataSession* session) override;
  void OnSendStep(DataSession* session) override;
  void OnSendDone(DataSession* session) override;
  void OnSessionEnded(DataSession* session) override;
  void OnWake(DataSession* session) override;
  void OnFileReceived(DataSession* session, int error, size_t bytes) override;
  bool HoldAfterPeerClose(DataSession* session) override;

 private:
  // 1 when the id message was complete and accepted (the bytes behind it
  // stay in the buffer), 0 otherwise.
  int OnRecvSessionID(IoBuffer* buffer, DataSession* session);
  void OnRecvData(IoBuffer* buffer, DataSession* session);
  // The bytes in buffer are not an upload's (the client's transfer, of
  // `mode`, is another or not prepared yet): keeps reading, so the peer's
  // close is seen.
  void ReadAhead(IoBuffer* buffer, DataSession* session, int32_t mode);
  // The bytes that came before the transfer was prepared hold a whole
  // upload (its header and every byte it announces).
  static bool UploadIsBuffered(const DataSession* session);
  // Stages a reply text (formatted for the mode) with its zero byte.
  void SendText(DataSession* session, const std::string& text);
  void SendListing(DataSession* session, SessionClient* client);
  void SendFileData(DataSession* session, SessionClient* client);
  // Ends the client's transfer: its transfer mode 0 and `result` posted for
  // it; then the session is reset (broken) or ended gracefully.
  void EndTransfer(DataSession* session, SessionClient* client, int32_t result, bool reset);
  // Ends an upload that arrived whole: it replaces its target (result 4),
  // or when it cannot, is reported as a file that failed (result 6).
  void EndUpload(DataSession* session, SessionClient* client);

  CCommandServer* const m_pCommandServer;
};

}  // namespace strova
