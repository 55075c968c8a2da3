// CLIENT_DATA: the record of one client slot of the command server: the
// engine's connection state (CClientConnection) and the session state of the
// dialect: login, current command, the classic data
// channel or the data-server session with its listing lines, and the rename
// source. Created once per slot with the slot table and reused by every
// connection that takes the slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "ftp/data_channel.h"
#include "ftp/line_record.h"
#include "log/audit_line.h"
#include "net/client_connection.h"
#include "net/packet.h"
#include "platform/mutex.h"
#include "store/directory_manager.h"
#include "store/transfer.h"

namespace strova {

class CCommandServer;
struct ServerSettings;

// Transfer modes of the data channel and the data-server session.
constexpr int32_t TRANSFERMODE_LIST = 1;
constexpr int32_t TRANSFERMODE_RECEIVE = 2;
constexpr int32_t TRANSFERMODE_SEND = 3;

// The name of a transfer mode for log lines ("TRANSFERMODE_NOTSET" for any
// value without a name).
const char* TransferModeName(int32_t mode);

// The id a slot's current command holds before its first command (NOP).
constexpr int32_t kInitialCommandId = 30;

class CLIENT_DATA : public CClientConnection {
 public:
  // settings (the data mode) must outlive the record.
  explicit CLIENT_DATA(const ServerSettings* settings);
  ~CLIENT_DATA() override;

  const ServerSettings& settings() const { return *m_pSettings; }

  // The owning command server while a connection holds the slot.
  CCommandServer* Server() const;

  // Ends the data channel (classic mode) or the data-server session; logs
  // the close when there was one. Nothing is sent to the client.
  void OnCloseDataConnection();
  // Classic mode: a data channel exists; data-server mode: a session id is set.
  bool HasDataChannel();
  // A data channel is there and no transfer has been handed to it yet
  // (StartTransfer), so a listing or a transfer file may be prepared for it
  // without disturbing one that runs. A channel carries one transfer.
  bool HasIdleDataChannel();
  // A transfer was handed to the data channel (StartTransfer) and its data
  // path has not ended: the transfer runs, or its data connection is still
  // to come.
  bool HasRunningTransfer();
  // Data-server mode: the session id; classic mode: empty.
  std::string GetSessionId();
  // Data-server mode only: stores the id and enters it into the owning
  // server's session-id index for the connection whose command runs now; the
  // id it replaces leaves the index. On the client's strand.
  void SetSessionId(const std::string& session_id);
  // A listing line for the data side: to the data channel's queue (classic,
  // dropped without a channel) or to the line queue (data-server mode).
  void AddLine(const LINE_RECORD& line);
  // Data-server mode: copies the first line's bytes to out (at least
  // kLineRecordSize bytes) and returns their count; 0 when empty or classic.
  int32_t PeekLine(char* out);
  // Data-server mode: removes the first line (after PeekLine sent it).
  void PopLine();
  bool IsLineQueueEmpty();
  void ClearLines();
  // Session id empty, port in use 0, transfer mode 0, line queue empty.
  void ResetDataSession();
  // Hands a prepared transfer (a TRANSFERMODE_ value) to the data side: the
  // classic data channel starts it; in data-server mode the session's
  // transfer mode is set and its data session woken. The caller holds
  // m_csClient and has queued every listing line first.
  void StartTransfer(int32_t mode);

  // Each data path the session opens (a classic channel, a session id) gets
  // the next serial; a local command names the serial of the path it reports
  // on, so that a late result of a path that has gone since is dropped
  // instead of ending its successor. A new path is opened, and a local
  // command checked and run, under m_csClient.
  uint64_t NextDataSerial() { return ++m_nDataSerial; }
  uint64_t data_serial() const { return m_nDataSerial.load(); }

  // Classic data channel: installs a new one (owned), replacing none.
  void SetDataChannel(std::unique_ptr<CDataChannel> channel);
  CDataChannel* data_channel() { return m_pDataChannel.get(); }

  // Data-server session fields, under the data-server session lock.
  int32_t port_in_use();
  void set_port_in_use(int32_t port);
  int32_t transfer_mode();
  void set_transfer_mode(int32_t mode);

  // The session's directory manager: current directory, paths and rights.
  CDirectoryManager* directory_manager() { return m_pDirectoryManager.get(); }
  // The file of the session's current transfer.
  Transfer* transfer() { return m_pTransfer.get(); }

  // Starts the session of a new connection on the client's strand, before
  // any of its commands: current directory "/", no user id, no rename
  // source.
  void StartSession();
  // Closes the transfer file of the session, if one is open. A transfer
  // whose end was not told before ends in the audit trail as cut; a
  // download or upload handed over since its StartTransfer is counted as
  // ended then (FtpMetrics): complete when MarkTransferComplete came first,
  // else cut.
  void CloseTransferFile();
  // Writes the audit line of the download or upload handed to the data side
  // (StartTransfer), with the bytes it moved, `result` and the reply `code`
  // (0: none); nothing when it was written already. Before the transfer
  // file closes. Takes m_csClient.
  void EndTransferAudit(const char* result, int32_t code);
  // The data side reported the running transfer complete.
  void MarkTransferComplete();
  // The current directory as others see it (strova2-admin who): the strand
  // sets it whenever the session's directory changes; any thread reads it.
  void ShowDirectory(const std::string& dir);
  std::string ShownDirectory() const;
  // The running download or upload as others see it: mode is
  // TRANSFERMODE_SEND or TRANSFERMODE_RECEIVE (0 when none runs), done the
  // position in the file, total its size (for an upload: what the client
  // announced, 0 when unknown), start the position where it began. Any
  // thread.
  struct TransferView {
    int32_t mode = 0;
    uint64_t done = 0;
    uint64_t total = 0;
    uint64_t start = 0;
    std::chrono::steady_clock::time_point started;
  };
  TransferView ShownTransfer();

  // Held while the data channel or the data-server session is checked,
  // started or ended.
  RecursiveMutex m_csClient;
  // Id of the last command dispatched for this slot, for the closing reply
  // of a listing; on the client's strand.
  std::atomic<int32_t> m_nCurrentCommand{kInitialCommandId};
  // The fields below are the strand's alone: its items run one at a time.
  // The member id of the session's last successful login, and the PASS
  // refused on this connection since.
  std::string m_strLoggedInUserId;
  int32_t m_nRefusedLogins = 0;
  // When the session's member last logged in (under the server's
  // m_csMemberLogins).
  std::chrono::steady_clock::time_point m_tLoggedIn;
  // Source named by the last successful RNFR.
  std::string m_strRenameFrom;
  bool m_bRenameFromFile = false;
  // The audit line of the command that runs (ftp/command_audit.h): begun,
  // the code of its reply, and the virtual path of the last accepted RNFR.
  AuditRecord m_Audit;
  bool m_bAuditing = false;
  int32_t m_nAuditCode = 0;
  std::string m_strAuditRenameFrom;

 private:
  std::unique_ptr<CDataChannel> m_pDataChannel;
  std::atomic<uint64_t> m_nDataSerial{0};
  // StartTransfer ran for the current data channel or data-server session;
  // cleared when the channel or session ends.
  bool m_bTransferStarted GUARDED_BY(m_csClient) = false;
  // The audit line of the transfer handed over, until its end writes it.
  AuditRecord m_TransferAudit GUARDED_BY(m_csClient);
  bool m_bTransferAudited GUARDED_BY(m_csClient) = false;
  // The download or upload counted as running (0 when none), its data path
  // and whether it completed.
  int32_t m_nMeteredMode GUARDED_BY(m_csClient) = 0;
  bool m_bMeteredClassic GUARDED_BY(m_csClient) = false;
  bool m_bMeteredComplete GUARDED_BY(m_csClient) = false;
  // Guards the line queue, which the data server reads from its threads.
  Mutex m_csDataSession;
  std::string m_strSessionId GUARDED_BY(m_csDataSession);
  int32_t m_nPortInUse GUARDED_BY(m_csDataSession) = 0;
  int32_t m_nTransferMode GUARDED_BY(m_csDataSession) = 0;
  // The lines' bytes (text and zero byte), without the record's spare room.
  std::deque<std::string> m_LineQueue GUARDED_BY(m_csDataSession);
  const ServerSettings* const m_pSettings;
  std::unique_ptr<CDirectoryManager> m_pDirectoryManager;
  std::unique_ptr<Transfer> m_pTransfer;
  // Counts the metered transfer, if any, as ended (FtpMetrics).
  void EndMeteredTransfer() REQUIRES(m_csClient);
  // Sets or (mode 0) clears the view of the running transfer.
  void ShowTransfer(int32_t mode);
  // What others see of the session, under a lock of its own, so that a view
  // never waits for a listing or a transfer that holds m_csClient.
  mutable Mutex m_csView;
  std::string m_strShownDirectory GUARDED_BY(m_csView);
  int32_t m_nShownMode GUARDED_BY(m_csView) = 0;
  uint64_t m_nShownStart GUARDED_BY(m_csView) = 0;
  std::chrono::steady_clock::time_point m_tShownStarted GUARDED_BY(m_csView);
};

}  // namespace strova
