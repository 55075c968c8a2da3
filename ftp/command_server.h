// CCommandServer: the command server of the dialect, built on the command
// connection engine. It greets each client, turns each complete inbound
// message into a command line, looks the command up in the command table and
// runs its handler on the client's strand (one of the command workers), and
// formats and queues every reply. It also keeps the session-id index through
// which the data servers find a client, and runs the local commands through
// which the data side reports the end of a transfer, as events on the
// client's strand, so that the closing reply goes out here in order.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ftp/client_data.h"
#include "ftp/command_line.h"
#include "ftp/command_gate.h"
#include "ftp/data_side.h"
#include "ftp/server_options.h"
#include "ftp/session_hold.h"
#include "net/command_socket.h"
#include "platform/port_settings.h"
#include "platform/mutex.h"

namespace strova {

class CDBMaster;
struct ServerSettings;

// The reply to a command while the service stops, and the last reply of
// every session then.
inline constexpr char kServiceClosingReply[] = "421 Service not available, closing control connection.";

// Local command codes posted by the data side.
constexpr int32_t LOCALCMD_CLOSE_DATA = 0;
constexpr int32_t LOCALCMD_DATA_FAILED = 2;
constexpr int32_t LOCALCMD_LIST_DONE = 3;
constexpr int32_t LOCALCMD_TRANSFER_DONE = 4;
// The transfer handed to the data side ended short: 426 to the client.
constexpr int32_t LOCALCMD_TRANSFER_ABORTED = 5;
constexpr int32_t LOCALCMD_FILE_NOT_ACCESSIBLE = 6;

class CCommandServer : public CSlimIOCommandSocket {
 public:
  // settings must outlive the server; the service writes its switches while
  // the server runs. options are the values it starts with.
  explicit CCommandServer(ServerSettings* settings, const ServerOptions& options = ServerOptions());
  ~CCommandServer() override;

  // The switches every part of a session reads: the data mode, the plain
  // mode, the login switch. Any thread.
  ServerSettings& settings() const { return *m_pSettings; }

  bool InitServer(int32_t port, int32_t max_clients, int32_t packet_threads) override;
  bool StartServer(int32_t port, int32_t max_clients, int32_t packet_threads) override;

  // A reply as it goes out: in plain mode the text and CR LF; in encoded mode
  // the token of the text. printf-style, UTF-8. A reply too long for one
  // message is cut at a character boundary so that it fits.
  std::string FormatReply(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Queues one reply (its bytes and a zero byte) for the connection
  // `connection` of client. False when that connection is closed or gone.
  bool SendReply(CLIENT_DATA* client, uint64_t connection, const std::string& text);
  // The same for the connection whose command the client's strand runs now:
  // the form every command handler uses.
  bool SendReply(CLIENT_DATA* client, const std::string& text) {
    return SendReply(client, client->m_nCommandConnection.load(), text);
  }

  // Queues a local command for the data path `data_serial` of the
  // connection `connection` of client, on the client's strand; callable from
  // any thread. It is dropped if that connection or that data path has gone
  // by the time it runs.
  void PostLocalCommand(CLIENT_DATA* client, uint64_t connection, int32_t code, uint64_t data_serial);
  // The same for the client, connection and data path of the session id.
  void PostLocalCommand(const std::string& session_id, int32_t code);

  // The stop of the service, first step: no connection is taken any more
  // (new ones are refused), every later command is answered
  // kServiceClosingReply, and a session without a running transfer gets that
  // reply and is closed once it has gone out; a session whose transfer runs
  // keeps it, and is closed the same way after the transfer's closing reply.
  // `idle` is called once, on a command worker, when no transfer runs any
  // more (at once when none ran). Returns the number of transfers running.
  // Once; not on a command worker.
  int32_t BeginStop(std::function<void()> idle);
  // The last step, after BeginStop: every transfer still running is aborted
  // ("426 Connection closed; transfer aborted. (9)") and every session left
  // is closed with kServiceClosingReply. Returns the number aborted. Before
  // CloseServer, on the thread that ran BeginStop.
  int32_t EndStop();

  // The session-id index of the data servers: which slot, connection and
  // data path a session id belongs to; peer_address is that connection's
  // peer. path (may be null) must stay until the id leaves the index. The
  // hold that the data session claiming the id will share.
  std::shared_ptr<SessionHold> AddSessionId(const std::string& session_id, int32_t index, uint64_t connection,
                                            uint64_t data_serial, const std::string& peer_address,
                                            CDataServerPath* path);
  // A data connection from peer_address:peer_port names session_id. One PASV
  // serves one transfer: the first connection that names the id owns it for
  // as long as the id lives, and every later one is refused (kTaken), as is
  // one from another address than the command connection's while "Data
  // connection peer check" is on (kWrongPeer).
  struct SessionClaim {
    enum Result { kClaimed, kUnknown, kTaken, kWrongPeer } result = kUnknown;
    std::string user_id;          // the holder's, for log lines (LogUserId)
    std::string command_address;  // the holder's command connection's peer
    std::string owner;            // the owning data connection, "a.b.c.d:port"
    std::shared_ptr<SessionHold> hold;  // kClaimed: the session's hold on the client
  };
  SessionClaim ClaimSessionId(const std::string& session_id, const std::string& peer_address,
                              uint16_t peer_port);
  void RemoveSessionId(const std::string& session_id);
  // The client holding the session id while the connection that took it is
  // still the slot's, else nullptr; *connection and *data_serial (may be
  // null) get that connection and the id's data path.
  CLIENT_DATA* FindClientBySessionId(const std::string& session_id, uint64_t* connection = nullptr,
                                     uint64_t* data_serial = nullptr);

  // The data side that PASV and the transfer commands reach (not owned; it
  // outlives the server's clients). Set by the service before StartServer.
  void SetDataSide(CDataSide* side) { m_pDataSide = side; }
  CDataSide* data_side() const { return m_pDataSide.load(); }

  // The reload of the group map for RELOAD_GROUP_MAP, handed over by the
  // service initialisation. Without one the command does nothing.
  void SetGroupMapReload(std::function<void()> reload);
  void ReloadGroupMap();

  // The welcome text chosen by the CryptType last read (ServerSettings).
  const char* WelcomeText() const;
  // The calling command worker's own database object (PASS). Created on the
  // worker's first use, once the settings are in place. Command workers
  // only.
  CDBMaster& Database();

  // Logs client's connection in as member_key (PASS, on client's strand).
  // At the member's limit its oldest connection without a running transfer
  // is closed first; with a transfer running on every one the login is
  // refused. kGone when the connection has closed, or another one taken the
  // slot, meanwhile. Logins run this one at a time, so that two logins of a
  // member on two workers cannot both take its last place.
  enum class MemberLogin { kLoggedIn, kRefused, kGone };
  MemberLogin LogInMember(CLIENT_DATA* client, uint64_t connection, int32_t member_key);

  // True when client's session has logged in; otherwise answers "530 Not
  // logged in. (3)". For the handlers of commands that need a login.
  bool RequireLogin(CLIENT_DATA* client);

  // The client of a slot in use whose connection is not closed.
  CLIENT_DATA* FindClient(int32_t index);
  // The id of a command word (upper case), or 0 when it is not in the table.
  int32_t CommandIdOf(const std::string& command) const;

  // How many levels one MKD may create (ServerOptions).
  uint32_t max_new_directory_levels() const { return m_Options.max_new_directory_levels; }

  // The passive port range (ServerOptions), for PASV and the data servers.
  int32_t pasv_min_port() const { return m_Options.pasv_min_port; }
  int32_t pasv_max_port() const { return m_Options.pasv_max_port; }
  // The dotted address PASV announces: "Custom PASV address" when InitServer
  // found it valid, else the listen address when it is one IPv4 address,
  // else GetLocalIPAddress.
  std::string PasvAddress() const;

  // The command line a message's payload carries: its text up to the first
  // zero byte, decoded unless `plain`; empty when it is not UTF-8 or does
  // not decode.
  static std::string CommandLineOf(const std::string& payload, bool plain);

  // Largest reply payload (text and zero byte) in the current mode.
  int32_t MaxReplyPayload() const;

 protected:
  // packet.payload is the command line (CommandLineOf, on the loop thread).
  void OnPacket(const Packet& packet) override;
  void OnConnect(CClientConnection* client, uint64_t connection) override;
  // Looks the command up and runs its handler; inside the command gate, on
  // the client's strand.
  virtual void RunCommand(CLIENT_DATA* client, const CommandLine& command);
  // The calling worker's database object gives its connection back to the
  // pool: a worker holds none while it waits for work.
  void ReleaseWorkerConnection();
  // A local command (code, data_serial) of the data side.
  void OnEvent(CClientConnection* client, const Packet& event) override;
  void OnRecv(IoBuffer* buffer, CClientConnection* client) override;
  std::unique_ptr<CClientConnection> CreateClientRecord() override;
  bool SendsLengthField() const override;
  void OnClientClosed(CClientConnection* client) override;
  // A connection's start (the welcome), and the commands whose handlers
  // answer from the session alone (SYST, USER, PWD, TYPE, REST, and the
  // words the table leaves without handler), run where they arrive.
  bool RunsWhereItArrives(const Packet& item) const override;

 private:
  // Runs one local command; the caller holds the client's lock.
  void OnLocalCommand(int32_t code, CLIENT_DATA* client, uint64_t connection);
  // A command that came during the stop: refused, and the session closed
  // unless its transfer runs. On the client's strand.
  void RefuseDuringStop(CLIENT_DATA* client);
  // Ends the data path of a session without a running transfer, replies
  // kServiceClosingReply on `connection` and closes it once the reply has
  // gone out; nothing when it is closing already. The caller holds the
  // client's lock.
  void CloseForStop(CLIENT_DATA* client, uint64_t connection);
  // During the stop, on a command worker outside every client's lock: calls
  // the idle handler once no transfer runs.
  void CheckStopIdle();

  struct SessionEntry {
    int32_t index;
    uint64_t connection;
    uint64_t data_serial;
    std::string peer_address;
    // The data connection that claimed the id; empty until one has.
    std::string owner;
    std::shared_ptr<SessionHold> hold;
  };
  // Ends the hold of an id that has left the index, under its client's
  // transfer lock. Not under m_csSessionId: a data session's step holds
  // the transfer lock when it looks ids up.
  static void EndHold(const std::shared_ptr<SessionHold>& hold);

  ServerSettings* const m_pSettings;
  const ServerOptions m_Options;
  std::map<std::string, int32_t> m_CommandMap;
  // Held by LogInMember; guards CLIENT_DATA::m_tLoggedIn.
  std::mutex m_csMemberLogins;
  // The logged-in connections counted for each member, from the login to the
  // close of the connection: never fewer than the member holds, so that a
  // login well below its member's limit needs no look at every slot. Under
  // m_csLoginCounts, a lock that is taken last (OnClientClosed holds the
  // slot's completion lock).
  struct CountedLogin {
    uint64_t connection;
    int32_t member_key;
  };
  Mutex m_csLoginCounts;
  std::unordered_map<int32_t, int32_t> m_LoginsPerMember GUARDED_BY(m_csLoginCounts);
  // By slot index.
  std::unordered_map<int32_t, CountedLogin> m_CountedLogins GUARDED_BY(m_csLoginCounts);
  // Counts (index, connection) for member_key, in place of what the slot
  // had counted; Uncount takes the slot's count off again, if it is of
  // `connection` (any connection when 0).
  void CountLogin(int32_t index, uint64_t connection, int32_t member_key);
  void UncountLogin(int32_t index, uint64_t connection);
  void UncountLoginLocked(int32_t index, uint64_t connection) REQUIRES(m_csLoginCounts);
  int32_t CountedLogins(int32_t member_key);
  // Written by InitServer before any client connects.
  std::string m_strCustomPasvAddress;
  Mutex m_csGroupMap;
  std::function<void()> m_GroupMapReload GUARDED_BY(m_csGroupMap);
  // One per command worker, each made and used by its worker alone.
  std::vector<std::unique_ptr<CDBMaster>> m_Databases;
  std::atomic<CDataSide*> m_pDataSide{nullptr};
  Mutex m_csSessionId;
  std::map<std::string, SessionEntry> m_SessionIdIndex GUARDED_BY(m_csSessionId);
  // Every command runs inside the gate; BeginStop shuts it, waits for the
  // commands inside and then sets m_bStopping, so the stop begins between two commands of every client
  // and no command it did not see starts a transfer.
  CommandGate m_CommandGate;
  std::atomic<bool> m_bStopping{false};
  Mutex m_csStop;
  std::function<void()> m_StopIdle GUARDED_BY(m_csStop);  // empty once called
};

}  // namespace strova
