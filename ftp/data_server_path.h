// CDataServerPath: the data path PASV opens in the data-server mode: a
// session id on the data server of one port, entered into the command
// server's session-id index for the client's connection, with what the data
// session that claims the id works from: the transfer mode handed over and
// the queue of listing lines. The data session reaches it through its hold
// (SessionHold), which the index ends under the client's transfer lock
// before the path is deleted, so a step of the session that finds its hold
// not ended under that lock may use the path until it lets the lock go.
// Deleting the path takes the id out of the index and resets the data
// session that claimed it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "ftp/data_path.h"
#include "platform/mutex.h"

namespace strova {

class CCommandServer;
class CDataSide;
class CLIENT_DATA;
class SessionHold;

class CDataServerPath : public CDataPath {
 public:
  // The path of session_id on the data server of port, for the connection
  // of client that runs its command now; it is the client's next data path
  // (CLIENT_DATA::NextDataSerial). server keeps the index (none: the id is
  // in no index), side wakes and ends the data session (may be null); both
  // outlive the path. On the client's strand, under its lock.
  CDataServerPath(CLIENT_DATA* client, CCommandServer* server, CDataSide* side, std::string session_id,
                  int32_t port);
  ~CDataServerPath() override;
  CDataServerPath(const CDataServerPath&) = delete;
  CDataServerPath& operator=(const CDataServerPath&) = delete;

  int32_t TransferMode() const override;
  int32_t Port() const override { return m_nPort; }
  std::string SessionId() const override { return m_strSessionId; }
  TransferPath Kind() const override { return TransferPath::kDataServer; }
  void AddLine(const LINE_RECORD& line) override;
  bool IsLineQueueEmpty() const override;
  // Sets the mode and wakes the data session that claimed the id.
  void StartTransfer(int32_t mode) override;
  void LogClose(const std::string& user_id) const override;

  // The data session's side, on its loop.
  // The transfer handed over has ended there (mode 0 again).
  void EndTransferMode();
  // Copies the first line's bytes to out (at least kLineRecordSize bytes)
  // and returns their count; 0 when the queue is empty.
  int32_t PeekLine(char* out) const;
  // Removes the first line (after PeekLine sent it).
  void PopLine();
  void ClearLines();

 private:
  CCommandServer* const m_pServer;
  CDataSide* const m_pSide;
  const std::string m_strSessionId;
  const int32_t m_nPort;
  // The id's hold in the index (null without an index): the data session
  // that claims the id is woken and ended through it.
  std::shared_ptr<SessionHold> m_pHold;
  // The command side writes the mode and the lines, the data session reads
  // them from its loop.
  mutable Mutex m_csLines;
  int32_t m_nTransferMode GUARDED_BY(m_csLines) = 0;
  // The lines' bytes (text and zero byte), without the record's spare room.
  std::deque<std::string> m_LineQueue GUARDED_BY(m_csLines);
};

}  // namespace strova
