// CLIENT_DATA: the record of one client slot of the command server: the
// engine's connection state (CClientConnection) and the session state of the
// dialect: login, current command, the data path it opened (a classic
// channel or a data-server session id), its transfer, and the rename
// source. Created once per slot with the slot table and reused by every
// connection that takes the slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ftp/data_path.h"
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

// Transfer modes of a data path.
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

  // Ends the data path the session opened, if any, and logs its close.
  // Nothing is sent to the client. The one place a path ends.
  void OnCloseDataConnection();
  // The session has a data path (a classic channel or a session id).
  bool HasDataChannel();
  // A data path is there and no transfer has been handed to it yet
  // (StartTransfer), so a listing or a transfer file may be prepared for it
  // without disturbing one that runs. A path carries one transfer.
  bool HasIdleDataChannel();
  // A transfer was handed to the data path (StartTransfer) and the path has
  // not ended: the transfer runs, or its data connection is still to come.
  bool HasRunningTransfer();
  // A listing line for the data side, to the data path's queue (dropped
  // without a path).
  void AddLine(const LINE_RECORD& line);
  // True also without a data path.
  bool IsLineQueueEmpty();
  // Hands a prepared transfer (a TRANSFERMODE_ value) to the data path,
  // which starts it. The caller holds m_csClient and has queued every
  // listing line first.
  void StartTransfer(int32_t mode);

  // Each data path the session opens (a classic channel, a session id) gets
  // the next serial; a local command names the serial of the path it reports
  // on, so that a late result of a path that has gone since is dropped
  // instead of ending its successor. A new path is opened, and a local
  // command checked and run, under m_csClient.
  uint64_t NextDataSerial() { return ++m_nDataSerial; }
  uint64_t data_serial() const { return m_nDataSerial.load(); }

  // Installs the data path PASV opened (owned); the one before, if any,
  // ends first.
  void SetDataPath(std::unique_ptr<CDataPath> path);

  // The session's directory manager: current directory, paths and rights.
  CDirectoryManager* directory_manager() { return m_pDirectoryManager.get(); }
  // The file of the session's current transfer.
  Transfer* transfer() { return m_pTransfer.get(); }

  // Starts the session of a new connection on the client's strand, before
  // any of its commands: current directory "/", no user id, no rename
  // source.
  void StartSession();
  // How a transfer ends: complete (its 226), aborted (426), failed (450),
  // or closed without a reply of its own (the session went, a preparation
  // was dropped, the data side failed).
  enum class TransferEnd { kComplete, kAborted, kFailed, kClosed };
  // The one end of the session's transfer: the audit line of the download
  // or upload handed to the data side (StartTransfer), if its path's end
  // has not written it, gets the bytes it moved, the result and the reply
  // code; the transfer file closes; and a download or upload counted as
  // running is counted as ended (FtpMetrics), complete or cut. With no
  // transfer handed over, only the file (if any) closes. Takes m_csClient.
  void EndTransfer(TransferEnd end);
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

  // Held while the data path is checked, opened, started or ended.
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
  std::unique_ptr<CDataPath> m_pDataPath GUARDED_BY(m_csClient);
  std::atomic<uint64_t> m_nDataSerial{0};
  // StartTransfer ran for the current data path; cleared when it ends.
  bool m_bTransferStarted GUARDED_BY(m_csClient) = false;
  // The audit line of the transfer handed over, until its end writes it.
  AuditRecord m_TransferAudit GUARDED_BY(m_csClient);
  bool m_bTransferAudited GUARDED_BY(m_csClient) = false;
  // The download or upload counted as running (0 when none) and its data
  // path.
  int32_t m_nMeteredMode GUARDED_BY(m_csClient) = 0;
  TransferPath m_MeteredPath GUARDED_BY(m_csClient) = TransferPath::kDataServer;
  const ServerSettings* const m_pSettings;
  std::unique_ptr<CDirectoryManager> m_pDirectoryManager;
  std::unique_ptr<Transfer> m_pTransfer;
  // Writes the audit line of the transfer handed over with result and the
  // reply code, unless it was written already.
  void WriteTransferAudit(const char* result, int32_t code) REQUIRES(m_csClient);
  // Counts the metered transfer, if any, as ended (FtpMetrics).
  void EndMeteredTransfer(bool complete) REQUIRES(m_csClient);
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
