#include "ftp/command_server.h"

#include <cstdarg>
#include <cstdio>

#include "db/db_master.h"
#include "ftp/command_audit.h"
#include "ftp/command_line.h"
#include "ftp/command_table.h"
#include "ftp/ftp_metrics.h"
#include "ftp/server_settings.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "log/log_text.h"
#include "net/frame.h"
#include "net/ip_info.h"
#include "net/stream_socket.h"
#include "platform/text.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {

constexpr char kNotImplemented[] = "502 Command not implemented. (1)";
constexpr char kTransferAborted[] = "426 Connection closed; transfer aborted. (9)";

std::string EncodeLine(const std::string& text) {
  CCipherProcess* cipher = CCipherProcess::GetInstance();
  return cipher == nullptr ? std::string() : cipher->EncodeText(text);
}

std::string DecodeLine(const std::string& token) {
  CCipherProcess* cipher = CCipherProcess::GetInstance();
  return cipher == nullptr ? std::string() : cipher->DecodeText(token);
}

}  // namespace

CCommandServer::CCommandServer(ServerSettings* settings, const ServerOptions& options)
    : m_pSettings(settings), m_Options(options) {
  SetCommandWorkers(options.command_workers);
  SetBeforeLoginLimit(options.before_login);
  SetListenAddress(options.listen_address);
  SetTrustedProxies(options.trusted_proxies);
  for (const CommandEntry& entry : CommandTable()) m_CommandMap[entry.name] = entry.id;
}

CCommandServer::~CCommandServer() {
  WriteServiceLog(kLogCommandServerDestructor);
  m_CommandMap.clear();
  {
    MutexLock lock(&m_csSessionId);
    m_SessionIdIndex.clear();
  }
  CCommandServer::CloseServer();
}

std::unique_ptr<CClientConnection> CCommandServer::CreateClientRecord() {
  return std::make_unique<CLIENT_DATA>(m_pSettings);
}

bool CCommandServer::SendsLengthField() const { return !m_pSettings->IsPlainMode(); }

int32_t CCommandServer::MaxReplyPayload() const {
  return SendsLengthField() ? kMaxFramePayload : kIoBufferSize;
}

bool CCommandServer::InitServer(int32_t port, int32_t max_clients, int32_t packet_threads) {
  // Before the workers start: each has its own database object.
  if (client_index_q() != nullptr) return false;
  m_Databases.clear();
  m_Databases.resize(command_worker_count());
  if (!CSlimIOCommandSocket::InitServer(port, max_clients, packet_threads)) return false;
  // A connection must log in within the timeout, and one address may hold
  // only so many connections that have not logged in yet.
  SetLoginLimits(m_Options.login_timeout, m_Options.before_login_per_address);
  const std::string& custom = m_Options.custom_pasv_address;
  m_strCustomPasvAddress.clear();
  if (!custom.empty()) {
    if (IsDottedIPv4(custom)) {
      m_strCustomPasvAddress = custom;
    } else {
      WriteServiceLog(kLogPasvAddressNotIpv4, "CCommandServer::InitServer", LogText(custom).c_str());
    }
  }
  // The passive port pool (classic mode) or the data servers (data-server
  // mode) are created from this range by the data side.
  return true;
}

bool CCommandServer::StartServer(int32_t port, int32_t max_clients, int32_t packet_threads) {
  if (!CSlimIOCommandSocket::StartServer(port, max_clients, packet_threads)) return false;
  WriteServiceLog(kLogServerPorts, "CCommandServer::StartServer", this->port(), max_clients,
                  packet_thread_count());
  return true;
}

std::string CCommandServer::PasvAddress() const {
  if (!m_strCustomPasvAddress.empty()) return m_strCustomPasvAddress;
  // A service kept on one IPv4 address is reached there only.
  const std::string listening = listen_address().SpecificIPv4();
  return listening.empty() ? GetLocalIPAddress() : listening;
}

void CCommandServer::ReleaseWorkerConnection() {
  const int32_t worker = CurrentWorker();
  if (worker < 0) return;
  std::unique_ptr<CDBMaster>& db = m_Databases[static_cast<size_t>(worker)];
  if (db) db->ReleaseConnection();
}

CDBMaster& CCommandServer::Database() {
  std::unique_ptr<CDBMaster>& db = m_Databases.at(static_cast<size_t>(CurrentWorker()));
  if (!db) db = std::make_unique<CDBMaster>();
  return *db;
}

void CCommandServer::OnConnect(CClientConnection* connection_record, uint64_t connection) {
  auto* client = static_cast<CLIENT_DATA*>(connection_record);
  // The connection closed before the worker got to its start; its slot may
  // hold another connection by now, whose own start follows.
  if (client->connection() != connection || client->m_nState.load() == kClientClosed) return;
  client->m_nCommandConnection = connection;
  // Nothing of the slot's previous session reaches this one. Only the
  // strand writes these, and every command of this connection runs after
  // this.
  client->StartSession();
  CommandGateEntry gate(&m_CommandGate);
  if (!gate.inside()) {
    // Taken just before the listener closed: the session ends at once.
    MutexLock lock(&client->m_csClient);
    CloseForStop(client, connection);
    return;
  }
  SendReply(client, FormatReply("220 Welcome to %s", WelcomeText()));
}

const char* CCommandServer::WelcomeText() const {
  return m_pSettings->crypt_type.load() == 1 ? "Brelvox's Strova2 Service. (EN)"
                                                    : "Brelvox's Strova2 Service.";
}

void CCommandServer::OnRecv(IoBuffer* buffer, CClientConnection* client) {
  std::string payload;
  FrameResult result = AssembleFrame(buffer, &payload);
  if (result == FrameResult::kOversize) {
    // The frame would not fit the receive buffer: the client is broken or
    // hostile, and the stream cannot be resynchronised.
    WriteServiceLog(kLogPacketTooLong, "CCommandServer::OnRecv", ReadLengthField(buffer->data),
                    client->LogUserId().c_str(), client->m_nIndex.load());
    CloseClient(client);
    return;
  }
  // Decoding is done here, on the client's own loop, so that the one worker
  // thread only dispatches.
  std::string line;
  if (result == FrameResult::kComplete) line = CommandLineOf(payload, m_pSettings->IsPlainMode());
  // The next receive is posted before the worker hears of the message, so
  // that the worker's reply does not wait for the socket this thread holds.
  bool posted = ContinueRecv(client, result == FrameResult::kComplete ? PacketCost(line.size()) : 0);
  if (result == FrameResult::kComplete) QueuePacket(client, std::move(line));
  if (!posted) {
    fprintf(stderr, "CSlimIOCommandSocket::OnRecv PostRecvSchedule : FALSE\n");
    CloseClient(client);
  }
}

bool CCommandServer::RequireLogin(CLIENT_DATA* client) {
  if (client->m_nState == kClientLoggedIn) return true;
  NoteAuditReply(client, 530);
  SendReply(client, FormatReply("530 Not logged in. (3)"));
  return false;
}

CLIENT_DATA* CCommandServer::FindClient(int32_t index) {
  auto* client = static_cast<CLIENT_DATA*>(GetClient(index));
  if (client == nullptr || client->m_nState.load() == kClientClosed) return nullptr;
  return client;
}

int32_t CCommandServer::CommandIdOf(const std::string& command) const {
  auto it = m_CommandMap.find(command);
  return it == m_CommandMap.end() ? 0 : it->second;
}

std::string CCommandServer::CommandLineOf(const std::string& payload, bool plain) {
  // The text ends at the payload's first zero byte; text that is not UTF-8
  // is an empty line.
  std::string text(payload.c_str());
  if (!IsValidUtf8(text)) return std::string();
  return plain ? text : DecodeLine(text);
}

void CCommandServer::OnPacket(const Packet& packet) {
  const std::string& line = packet.payload;
  CLIENT_DATA* client = FindClient(packet.index);
  if (client == nullptr || client->closing_after_send()) return;
  // The connection that sent it has gone and another one took the slot.
  if (client->connection() != packet.connection) return;
  client->m_nCommandConnection = packet.connection;
  CommandGateEntry gate(&m_CommandGate);
  if (!gate.inside()) {
    RefuseDuringStop(client);
    return;
  }
  RunCommand(client, SplitCommandLine(line));
  ReleaseWorkerConnection();
}

bool CCommandServer::RunsWhereItArrives(const Packet& item) const {
  if (item.kind == Packet::Kind::kConnectionStart) return true;
  if (item.kind != Packet::Kind::kMessage) return false;
  // A word the table does not know may be one a derived server gives
  // meaning to: it goes to the workers.
  const int32_t id = CommandIdOf(SplitCommandLine(item.payload).command);
  if (id == 0) return false;
  switch (id) {
    case CMD_SYST:
    case CMD_USER:
    case CMD_PWD:
    case CMD_XPWD:
    case CMD_TYPE:
    case CMD_REST:
      return true;
    // PASV touches neither the database nor the disk. The old path's end
    // waits at most for one turn of its channel, or one step of its data
    // session, on a loop of the data side (at most one block between the
    // file and a non-blocking socket); it never waits for a command of this
    // or another client.
    case CMD_PASV:
      return true;
    default:
      return CommandTable()[id - 1].handler == nullptr;
  }
}

static_assert(kMeteredCommands == CMD_RELOAD_GROUP_MAP + 1, "one latency histogram per command id");

void CCommandServer::RunCommand(CLIENT_DATA* client, const CommandLine& command) {
  int32_t id = CommandIdOf(command.command);
  LatencyTimer timer(&GetFtpMetrics().commands[id >= 0 && static_cast<size_t>(id) < kMeteredCommands ? id : 0]);
  if (id == 0) {
    SendReply(client, FormatReply(kNotImplemented));
    return;
  }
  client->m_nCurrentCommand = id;
  const CommandEntry& entry = CommandTable()[id - 1];
  if (entry.handler == nullptr) {
    SendReply(client, FormatReply(kNotImplemented));
    return;
  }
  const bool audited = IsAuditedCommand(id);
  if (audited) BeginCommandAudit(client, id, command);
  entry.handler(client, this, command.argument);
  if (audited) EndCommandAudit(client);
}

std::string CCommandServer::FormatReply(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);

  // Bytes available before the terminating zero byte.
  size_t limit = static_cast<size_t>(MaxReplyPayload()) - 1;
  if (m_pSettings->IsPlainMode()) {
    if (text.size() + 2 > limit) text.resize(Utf8PrefixLength(text, limit - 2));
    return text + "\r\n";
  }
  std::string token = EncodeLine(text);
  // A token is about 4/3 of its text: shorten the text until the token fits.
  while (token.size() > limit && !text.empty()) {
    size_t target = text.size() * limit / token.size();
    if (target >= text.size()) target = text.size() - 1;
    text.resize(Utf8PrefixLength(text, target));
    token = EncodeLine(text);
  }
  return token;
}

bool CCommandServer::SendReply(CLIENT_DATA* client, uint64_t connection, const std::string& text) {
  if (client == nullptr) return false;
  size_t limit = static_cast<size_t>(MaxReplyPayload()) - 1;
  std::string payload = text;
  if (payload.size() > limit) payload.resize(Utf8PrefixLength(payload, limit));
  payload.push_back('\0');
  return QueueMessage(static_cast<int32_t>(payload.size()), payload.data(), client, connection);
}

void CCommandServer::PostLocalCommand(CLIENT_DATA* client, uint64_t connection, int32_t code,
                                      uint64_t data_serial) {
  if (client == nullptr || client->m_nState.load() == kClientClosed) return;
  Packet event;
  event.index = client->m_nIndex.load();
  event.connection = connection;
  event.code = code;
  event.data_serial = data_serial;
  PostEvent(client, std::move(event));
}

void CCommandServer::PostLocalCommand(const std::string& session_id, int32_t code) {
  uint64_t connection = 0;
  uint64_t data_serial = 0;
  CLIENT_DATA* client = FindClientBySessionId(session_id, &connection, &data_serial);
  if (client != nullptr) PostLocalCommand(client, connection, code, data_serial);
}

void CCommandServer::OnEvent(CClientConnection* connection_record, const Packet& event) {
  auto* client = static_cast<CLIENT_DATA*>(connection_record);
  {
    // Posted for a connection, or a data path, that has gone since. PASV
    // opens a new path under the client's lock, so the check and the
    // command run under it too: a command for the old path never acts on
    // the new one.
    MutexLock lock(&client->m_csClient);
    if (client->m_nState.load() == kClientClosed || event.connection != client->connection() ||
        event.data_serial != client->data_serial()) {
      return;
    }
    OnLocalCommand(event.code, client, event.connection);
    ReleaseWorkerConnection();
    // During the stop a session ends with its transfer.
    if (m_bStopping.load() && !client->HasRunningTransfer()) CloseForStop(client, event.connection);
  }
  // Outside every client's lock: the check takes each of them in turn.
  if (m_bStopping.load()) CheckStopIdle();
}

int32_t CCommandServer::BeginStop(std::function<void()> idle) {
  // A command that comes from now on is refused, and a connection taken
  // until the listener has closed is closed at once.
  m_CommandGate.Shut();
  StopAccepting();
  {
    MutexLock stop(&m_csStop);
    m_StopIdle = std::move(idle);
  }
  // Waits for the commands that run, if any.
  m_CommandGate.WaitEmpty();
  m_bStopping = true;
  int32_t running = 0;
  for (int32_t i = 0; i < max_clients(); ++i) {
    CLIENT_DATA* client = FindClient(i);
    if (client == nullptr) continue;
    MutexLock lock(&client->m_csClient);
    if (client->HasRunningTransfer()) {
      ++running;
    } else {
      CloseForStop(client, client->connection());
    }
  }
  PostTask([this] { CheckStopIdle(); });
  return running;
}

int32_t CCommandServer::EndStop() {
  int32_t aborted = 0;
  for (int32_t i = 0; i < max_clients(); ++i) {
    CLIENT_DATA* client = FindClient(i);
    if (client == nullptr) continue;
    MutexLock lock(&client->m_csClient);
    const uint64_t connection = client->connection();
    if (client->HasRunningTransfer()) {
      WriteServiceLog(kLogTransferAbortedByStop, "CCommandServer::EndStop", client->LogUserId().c_str(), i);
      // As for any transfer cut short: the data path ends before the reply.
      client->EndTransfer(CLIENT_DATA::TransferEnd::kAborted);
      client->OnCloseDataConnection();
      SendReply(client, connection, FormatReply(kTransferAborted));
      ++aborted;
    }
    CloseForStop(client, connection);
  }
  return aborted;
}

void CCommandServer::RefuseDuringStop(CLIENT_DATA* client) {
  MutexLock lock(&client->m_csClient);
  if (client->HasRunningTransfer()) {
    // The session stays for its transfer's closing reply.
    SendReply(client, FormatReply(kServiceClosingReply));
    return;
  }
  CloseForStop(client, client->m_nCommandConnection.load());
}

void CCommandServer::CloseForStop(CLIENT_DATA* client, uint64_t connection) {
  if (client->closing_after_send()) return;
  // No transfer runs on its data path: a data connection that still comes
  // is refused.
  client->OnCloseDataConnection();
  SendReply(client, connection, FormatReply(kServiceClosingReply));
  CloseClientAfterSend(client);
}

void CCommandServer::CheckStopIdle() {
  for (int32_t i = 0; i < max_clients(); ++i) {
    CLIENT_DATA* client = FindClient(i);
    if (client != nullptr && client->HasRunningTransfer()) return;
  }
  std::function<void()> idle;
  {
    MutexLock stop(&m_csStop);
    idle.swap(m_StopIdle);
  }
  if (!idle) return;
  WriteServiceLog(kLogStopNoTransferRuns, "CCommandServer::CheckStopIdle");
  idle();
}

void CCommandServer::OnLocalCommand(int32_t code, CLIENT_DATA* client, uint64_t connection) {
  if (client->m_nState.load() == kClientClosed) return;
  switch (code) {
    // A transfer that ends short gives its file up at once, as one that
    // completes does: a partial file deleted meanwhile frees its space now,
    // and the file is not left busy until the session's next preparation.
    case LOCALCMD_CLOSE_DATA: {
      // The data connection ended before a transfer reached it. If the
      // worker has handed one over since (its 150 is out), that transfer
      // cannot run: it is aborted, not left without a closing reply.
      bool handed_over = client->HasDataChannel() && !client->HasIdleDataChannel();
      if (handed_over) client->EndTransfer(CLIENT_DATA::TransferEnd::kAborted);
      client->OnCloseDataConnection();
      if (handed_over) {
        SendReply(client, connection, FormatReply(kTransferAborted));
      }
      break;
    }
    case LOCALCMD_DATA_FAILED:
      client->EndTransfer(CLIENT_DATA::TransferEnd::kClosed);
      client->OnCloseDataConnection();
      break;
    case LOCALCMD_LIST_DONE:
      client->OnCloseDataConnection();
      SendReply(client, connection, FormatReply(client->m_nCurrentCommand.load() == CMD_LIST
                                        ? "226 LIST command successful."
                                        : "226 LTPN command successful."));
      break;
    // The data path ends before the closing reply goes out: a client that
    // answers the reply at once with the next PASV must find it gone, not
    // see the new one ended by this.
    case LOCALCMD_TRANSFER_DONE: {
      bool had_channel = client->HasDataChannel();
      client->EndTransfer(CLIENT_DATA::TransferEnd::kComplete);
      client->OnCloseDataConnection();
      if (had_channel) SendReply(client, connection, FormatReply("226 Transfer complete."));
      break;
    }
    case LOCALCMD_TRANSFER_ABORTED:
      client->EndTransfer(CLIENT_DATA::TransferEnd::kAborted);
      client->OnCloseDataConnection();
      SendReply(client, connection, FormatReply(kTransferAborted));
      break;
    case LOCALCMD_FILE_NOT_ACCESSIBLE:
      client->EndTransfer(CLIENT_DATA::TransferEnd::kFailed);
      client->OnCloseDataConnection();
      SendReply(client, connection, FormatReply("450 Can't access file. (7)"));
      break;
    default:
      break;
  }
}

void CCommandServer::OnClientClosed(CClientConnection* connection) {
  auto* client = static_cast<CLIENT_DATA*>(connection);
  // The slot cannot be taken again before this returns: whatever it counted
  // is of this connection or an earlier one.
  UncountLogin(client->m_nIndex.load(), 0);
  client->EndTransfer(CLIENT_DATA::TransferEnd::kClosed);
  client->OnCloseDataConnection();
  client->m_pOwner = nullptr;
  // A transfer may have ended with the session.
  if (m_bStopping.load()) PostTask([this] { CheckStopIdle(); });
}

std::shared_ptr<SessionHold> CCommandServer::AddSessionId(const std::string& session_id, int32_t index,
                                                          uint64_t connection, uint64_t data_serial,
                                                          const std::string& peer_address, CDataServerPath* path) {
  auto hold =
      std::make_shared<SessionHold>(static_cast<CLIENT_DATA*>(GetClient(index)), connection, data_serial, path);
  std::shared_ptr<SessionHold> replaced;
  {
    MutexLock lock(&m_csSessionId);
    SessionEntry& entry = m_SessionIdIndex[session_id];
    replaced = std::move(entry.hold);
    entry = SessionEntry{index, connection, data_serial, peer_address, std::string(), hold};
  }
  EndHold(replaced);
  return hold;
}

void CCommandServer::EndHold(const std::shared_ptr<SessionHold>& hold) {
  if (!hold) return;
  if (hold->client() == nullptr) {
    hold->End();
    return;
  }
  Transfer::Lock lock(hold->client()->transfer());
  hold->End();
}

CCommandServer::SessionClaim CCommandServer::ClaimSessionId(const std::string& session_id,
                                                            const std::string& peer_address,
                                                            uint16_t peer_port) {
  SessionClaim claim;
  MutexLock lock(&m_csSessionId);
  auto it = m_SessionIdIndex.find(session_id);
  if (it == m_SessionIdIndex.end()) return claim;
  SessionEntry& entry = it->second;
  if (CClientConnection* client = GetClient(entry.index)) claim.user_id = client->LogUserId();
  claim.command_address = entry.peer_address;
  claim.owner = entry.owner;
  if (m_pSettings->IsDataPeerChecked() && peer_address != entry.peer_address) {
    claim.result = SessionClaim::kWrongPeer;
  } else if (!entry.owner.empty()) {
    claim.result = SessionClaim::kTaken;
  } else {
    entry.owner = peer_address + ":" + std::to_string(peer_port);
    claim.result = SessionClaim::kClaimed;
    claim.hold = entry.hold;
  }
  return claim;
}

void CCommandServer::RemoveSessionId(const std::string& session_id) {
  std::shared_ptr<SessionHold> hold;
  {
    MutexLock lock(&m_csSessionId);
    auto it = m_SessionIdIndex.find(session_id);
    if (it == m_SessionIdIndex.end()) return;
    hold = std::move(it->second.hold);
    m_SessionIdIndex.erase(it);
  }
  EndHold(hold);
}

CLIENT_DATA* CCommandServer::FindClientBySessionId(const std::string& session_id, uint64_t* connection,
                                                   uint64_t* data_serial) {
  MutexLock lock(&m_csSessionId);
  auto it = m_SessionIdIndex.find(session_id);
  if (it == m_SessionIdIndex.end()) return nullptr;
  auto* client = static_cast<CLIENT_DATA*>(GetClient(it->second.index));
  if (client == nullptr || client->connection() != it->second.connection) return nullptr;
  if (connection != nullptr) *connection = it->second.connection;
  if (data_serial != nullptr) *data_serial = it->second.data_serial;
  return client;
}

void CCommandServer::SetGroupMapReload(std::function<void()> reload) {
  MutexLock lock(&m_csGroupMap);
  m_GroupMapReload = std::move(reload);
}

void CCommandServer::ReloadGroupMap() {
  std::function<void()> reload;
  {
    MutexLock lock(&m_csGroupMap);
    reload = m_GroupMapReload;
  }
  if (reload) reload();
}

}  // namespace strova
