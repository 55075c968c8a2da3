#include "service/service_module.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "db/db_pool.h"
#include "db/db_master.h"
#include "db/group_map.h"
#include "db/group_version_poll.h"
#include "db/statement_timeout.h"
#include "ftp/command_server.h"
#include "ftp/server_settings.h"
#include "log/audit_log.h"
#include "log/log_texts.h"
#include "platform/registry.h"
#include "log/service_log.h"
#include "systemlog/system_log.h"
#include "net/ip_info.h"
#include "net/listen_address.h"
#include "net/listen_socket.h"
#include "net/trusted_proxies.h"
#include "platform/registry_file.h"
#include "platform/text.h"
#include "service/affinity.h"
#include "service/command_line.h"
#include "service/crash_capture.h"
#include "service/metrics_collector.h"
#include "service/server_info.h"
#include "platform/instance.h"
#include "service/service_key.h"
#include "service/service_registration.h"
#include "service/timer_window.h"
#include "store/folder_rows.h"
#include "store/home_directory.h"
#include "store/pending_uploads.h"
#include "transfer/data_server_manager.h"
#include "transfer/pasv_port_pool.h"
#include "transfer/data_transfer.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {

constexpr char kDatabaseKey[] = "SOFTWARE\\Velmora\\Services\\Database";
constexpr char kServerKey[] = "SOFTWARE\\Velmora\\Services\\Server";
// Event-log texts are held in 256 wide characters, terminator included.
constexpr size_t kEventTextUnits = 255;
// The timer that ends the stop's grace time (beside the timer window's).
constexpr uint32_t kStopGraceTimer = 9000;

std::string CutToUnits(const std::string& text, size_t units) {
  std::u16string wide = ToUtf16(text);
  if (wide.size() <= units) return text;
  if (wide[units - 1] >= 0xD800 && wide[units - 1] <= 0xDBFF) --units;
  wide.resize(units);
  return ToUtf8(wide);
}

bool IsMdbDatabase() {
  CRegistry key;
  std::string type;
  return key.Open(kDatabaseKey) && key.ReadString("SetDBType", &type) && EqualsNoCaseAscii(type, "MDB");
}

// Moves the embedded database's write-ahead log into its main file, so that
// a copy of BrelDB.db alone, taken after the stop, holds every row. The
// pooled connections stay open until exit and would leave the log in place.
void CheckpointEmbeddedDatabase() {
  CDBMaster db;
  if (db.db_type() != DBTYPE_SQLITE && db.db_type() != DBTYPE_MSSQLCE) return;
  db.ExecuteSQL("PRAGMA wal_checkpoint(TRUNCATE)");
}

uint32_t ConfiguredAffinityMask() {
  CRegistry key;
  uint32_t mask = 0;
  if (key.Open(kServerKey)) key.ReadNumber("SetAffinityMask", &mask);
  return mask;
}

// A DWORD setting as the int the settings and options hold.
int32_t SettingValue(uint32_t value) { return static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX)); }

// What the command server starts with: the service key's values, with the
// listen address and the trusted proxies parsed.
ServerOptions CommandServerOptions(const ServiceKeySettings& key, const ListenAddress& listen_address,
                                   const TrustedProxies& trusted_proxies) {
  ServerOptions options;
  options.pasv_min_port = SettingValue(key.pasv_min_port);
  options.pasv_max_port = SettingValue(key.pasv_max_port);
  options.custom_pasv_address = key.custom_pasv_address;
  options.login_timeout = std::chrono::seconds(key.login_timeout);
  options.before_login_per_address = SettingValue(key.before_login_per_address);
  options.before_login = SettingValue(key.before_login);
  options.per_member = SettingValue(key.per_member);
  options.command_workers = static_cast<int32_t>(key.command_workers);
  options.max_new_directory_levels = key.max_new_directory_levels;
  options.listen_address = listen_address;
  options.trusted_proxies = trusted_proxies;
  return options;
}

}  // namespace

CServiceModule::CServiceModule() : m_strServiceName(kServiceName) {}

CServiceModule::~CServiceModule() = default;

int CServiceModule::Main(const std::string& command_line) {
  switch (FindCommandLineAction(command_line)) {
    case CommandLineAction::kUnregServer:
      return UnregisterServer();
    case CommandLineAction::kRegServer:
      return RegisterServer(false);
    case CommandLineAction::kService:
      return RegisterServer(true);
    case CommandLineAction::kRun:
      break;
  }

  // A service run needs the AppID registration with LocalService. Without the
  // AppID key the process runs in the console: an instance holding nothing but
  // its registry file must run.
  CRegistry app_id(RegistryRoot::kClassesRoot);
  if (app_id.Open(kAppIdKey)) {
    std::string local_service;
    m_bService = app_id.ReadString("LocalService", &local_service);
  } else if (app_id.last_status() == kRegistryFileNotFound) {
    m_bService = false;
  } else {
    std::fprintf(stderr, "%s: the registry cannot be read (error %d): %s\n", kServiceName,
                 static_cast<int>(app_id.last_status()), app_id.last_error().c_str());
    return app_id.last_status();
  }
  Start();
  return m_nExitCode;
}

void CServiceModule::Start() {
  InstallCrashCapture();
  // A crash on this thread from here on is dumped under this label.
  CrashGuard guard("CServiceModule_Start");
  // Only a process that systemd started runs as the service; started by hand
  // on a machine where the service is registered, it runs in the console.
  if (m_bService && !IsStartedByServiceManager()) m_bService = false;
  if (m_bService) {
    ServiceMain();
    return;
  }
  if (!InstallHandler()) {
    m_nExitCode = 1;
    return;
  }
  Run();
  // A console run tells the end of what it told the start of.
  if (m_nExitCode == 0) LogEvent(kEventServiceStopped);
}

void CServiceModule::ServiceMain() {
  m_state = ServiceState::kStartPending;
  if (!InstallHandler()) {
    LogEvent(kEventHandlerNotInstalled);
    m_nExitCode = 1;
    return;
  }
  SetServiceStatus(ServiceState::kStartPending);
  Run();
  SetServiceStatus(ServiceState::kStopped);
  LogEvent(kEventServiceStopped);
}

bool CServiceModule::InstallHandler() {
  // SIGTERM is the stop control; in a console run Ctrl-C (SIGINT) stops too.
  // SIGHUP, which would otherwise end the process, asks for the settings to
  // be read again, as daemons do.
  std::vector<int> signals = {SIGTERM, SIGHUP};
  if (!m_bService) signals.push_back(SIGINT);
  std::string error;
  m_pLoop = ServiceEventLoop::Create(signals, &error);
  if (!m_pLoop) {
    std::fprintf(stderr, "%s: the stop control cannot be installed: %s\n", kServiceName, error.c_str());
    return false;
  }
  m_pLoop->SetStopHandler([this](int) { Handler(kServiceControlStop); });
  m_pLoop->SetSignalHandler(SIGHUP, [this](int) { OnReloadSignal(); });
  return true;
}

void CServiceModule::OnReloadSignal() {
  // The audit file goes first: logrotate has moved it away and waits for no
  // one, so the lines go to the new file from now on.
  std::string audit_error;
  if (!GetAuditLog().Reopen(&audit_error)) {
    WriteServiceLog(kLogAuditNotReopened, "CServiceModule::OnReloadSignal", audit_error.c_str());
  }
  if (!m_pTimerWindow) return;
  WriteServiceLog(kLogSighupReread, "CServiceModule::OnReloadSignal");
  m_pTimerWindow->RunSettingsJobs();
}

void CServiceModule::SetServiceStatus(ServiceState state) {
  m_state = state;
  if (m_bService) ReportServiceState(state);
}

void CServiceModule::Handler(uint32_t control) {
  switch (control) {
    case kServiceControlStop:
      if (m_bStopRequested) {
        WriteServiceLog(kLogStopRequestedAgain, "CServiceModule::Handler");
        m_pLoop->Quit();
        break;
      }
      m_bStopRequested = true;
      if (m_pHealth) m_pHealth->SetStopping();
      SetServiceStatus(ServiceState::kStopPending);
      BeginStop();
      break;
    case kServiceControlPause:
    case kServiceControlContinue:
    case kServiceControlInterrogate:
    case kServiceControlShutdown:
      break;
    default:
      LogEvent(kEventBadServiceRequest);
      break;
  }
}

void CServiceModule::BeginStop() {
  ServiceEventLoop* loop = m_pLoop.get();
  const int32_t running = m_pCommandServer->BeginStop([loop] { loop->Quit(); });
  const uint32_t grace = m_serviceKey.stop_grace_seconds;
  WriteServiceLog(kLogStopRequested, "CServiceModule::Handler", running, grace);
  // The loop also ends when the last transfer has ended.
  const bool armed = grace != 0 && m_pLoop->SetTimer(kStopGraceTimer, std::chrono::seconds(grace), [this](uint32_t id) {
    m_pLoop->KillTimer(id);
    WriteServiceLog(kLogStopGraceOver, "CServiceModule::Handler");
    m_pLoop->Quit();
  });
  if (!armed) m_pLoop->Quit();
}

void CServiceModule::LogEvent(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  WriteEventLogEntry(m_bService, m_strServiceName, CutToUnits(buffer, kEventTextUnits));
}

void CServiceModule::Run() {
  // There is no COM on Linux: the database layer speaks ODBC and the module
  // registers no class objects, so nothing is initialised here.

  ReadServerInfoSwitches(&m_settings);
  const uint32_t user_count = ReadServerInfoUserCount();
  m_strServiceName = kServiceName;

  // The system log and with it the log configuration; the dated files are
  // named after the host's own address, the one PASV announces by default.
  CSystemLog::Options system_log;
  system_log.host_address = GetLocalIPAddress;
  m_pSystemLog = std::make_unique<CSystemLog>(std::move(system_log), ReadSystemLogSettings(m_strServiceName));
  if (!m_pSystemLog->Start(m_strServiceName)) {
    WriteServiceLog(kLogSystemLogNotStarted, "CServiceModule::Run");
  }

  // Without its key the cipher module cannot speak to any client: no start.
  // The service log is not started yet, so these lines go to stderr.
  CCipherProcess* cipher = CCipherProcess::GetInstance();
  if (cipher == nullptr || !cipher->InitCipherKey()) {
    WriteServiceLog(kLogCipherNotInitialised);
    m_nExitCode = 1;
    return;
  }

  // A port it cannot listen on stops the start before it says it started.
  const std::string port_error = ServiceKeyPortError();
  if (!port_error.empty()) {
    WriteServiceLog(kLogServiceDoesNotStart, "CServiceModule::Run", port_error.c_str());
    m_nExitCode = 1;
    return;
  }

  uint32_t mask = ChooseAffinityMask(IsMdbDatabase(), ConfiguredAffinityMask(), ProcessorCount());
  if (mask != 0 && !ApplyAffinityMask(mask)) WriteServiceLog(kLogAffinityMaskFailed);

  m_pTimerWindow.reset();
  m_pTimerWindow = std::make_unique<TimerWindow>(m_pLoop.get(), m_pSystemLog.get(), &m_settings);
  if (!m_pTimerWindow->StartTimers()) {
    WriteServiceLog(kLogHousekeepingNotStarted, "CServiceModule::Run");
  }

  StartServiceLog(m_strServiceName);
  if (!InitService(user_count)) {
    // Nothing is reported as started while a port is missing.
    StopServers();
    m_nExitCode = 1;
    return;
  }
  // Every port is bound: only now is the service started for systemd.
  LogEvent(kEventServiceStarted);
  if (m_bService) SetServiceStatus(ServiceState::kRunning);

  m_pLoop->Run();
  StopServers();
}

void CServiceModule::StopServers() {
  // A loop that ended without the stop control (its descriptors broke), or a
  // start that failed, stops without a grace time.
  m_ControlSocket.Stop();
  // The endpoint reads the slot table and the data servers: it goes first.
  m_MetricsEndpoint.Stop();
  m_pHealth.reset();
  if (m_pCommandServer != nullptr) {
    CCommandServer& server = *m_pCommandServer;
    if (!m_bStopRequested) server.BeginStop(nullptr);
    const int32_t aborted = server.EndStop();
    if (aborted > 0) WriteServiceLog(kLogTransfersAbortedByStop, "CServiceModule::Run", aborted);
    // The data servers reach into the command server's clients: they go first.
    m_pDataServerManager->DestroyDataServers();
    server.CloseServer();
    // The classic channels went with their connections.
    m_pDataTransfer->StopChannelLoops();
  }
  // No group map load may still run while the process-wide objects go.
  if (m_pGroupVersionPoll != nullptr) m_pGroupVersionPoll->Stop();
  GroupMapManager::Shutdown();
  CheckpointEmbeddedDatabase();
  // No client is left to write a line.
  GetAuditLog().Close();
}

bool CServiceModule::StartDataPaths(std::vector<std::string>* failures) {
  CCommandServer& server = *m_pCommandServer;
  // Classic channels take their ports from the pool, which is filled in
  // either mode since ServerInfo.ini may switch to classic later;
  // data-server mode (every other value: its ports are what PASV hands out)
  // runs one server per port.
  const int32_t lowest = server.pasv_min_port();
  const int32_t highest = server.pasv_max_port();
  auto not_a_range = [&] {
    failures->push_back("the passive port range " + std::to_string(lowest) + " - " + std::to_string(highest) +
                        " is not a range of TCP ports");
    return false;
  };
  const bool pool_filled = GetPasvPortPool().InitPasvPorts(highest, lowest) != 0;
  if (m_settings.IsClassicDataMode()) {
    if (!pool_filled) return not_a_range();
    // Each PASV binds its port: one that another program holds now is found
    // here, not by a client.
    for (int32_t port = lowest; port <= highest; ++port) {
      CListenSocket probe;
      const char* step = "";
      if (!probe.Open(static_cast<uint16_t>(port), &step, server.listen_address())) {
        failures->push_back("passive port " + std::to_string(port) + ": " + probe.error());
      }
    }
    return failures->empty();
  }
  CDataServerManager& manager = *m_pDataServerManager;
  manager.SetCommandServer(&server);
  if (manager.CreateDataServers(static_cast<uint32_t>(lowest), static_cast<uint32_t>(highest)) == 0) {
    return not_a_range();
  }
  DataSessionLimits limits;
  limits.id_timeout = std::chrono::seconds(m_serviceKey.data_id_timeout);
  limits.idle_timeout = std::chrono::seconds(m_serviceKey.data_idle_seconds);
  limits.without_id_per_address = SettingValue(m_serviceKey.data_without_id_per_address);
  manager.StartDataServers(static_cast<int32_t>(m_serviceKey.max_user_count), static_cast<int32_t>(m_serviceKey.threads),
                           limits, failures);
  for (std::string& failure : *failures) failure = "data server port: " + failure;
  return failures->empty();
}

void CServiceModule::StartAuditLog() {
  // In a service run each line is also a journal entry, under the service's
  // name as its other entries are.
  if (m_bService) GetAuditLog().SendToJournal(m_strServiceName);
  if (m_serviceKey.audit_log == 0) return;
  const std::string path = InstancePath("Log_" + m_strServiceName + "Server/" + kAuditFileName);
  std::string error;
  if (!GetAuditLog().Open(path, &error)) {
    WriteServiceLog(kLogNoAuditFile, "CServiceModule::InitService", error.c_str());
  }
}

void CServiceModule::ReportStartError(const std::string& text) {
  WriteServiceLog(kLogInitServiceError, "CServiceModule::InitService", text.c_str());
  WriteEventLogError(m_bService, m_strServiceName, text);
}

bool CServiceModule::InitService(uint32_t user_count) {
  CRegistry key;
  key.Open(kServiceKeyPath);
  m_serviceKey = ReadServiceKeySettings(&key, user_count, ProcessorCount());
  ListenAddress listen_address;
  if (!ListenAddress::Parse(m_serviceKey.listen_address, &listen_address)) {
    ReportStartError("\"Listen address\" \"" + m_serviceKey.listen_address + "\" is not an IPv4 or IPv6 address");
    return false;
  }
  TrustedProxies trusted_proxies;
  std::string bad_proxy;
  if (!TrustedProxies::Parse(m_serviceKey.trusted_proxies, &trusted_proxies, &bad_proxy)) {
    ReportStartError("\"Trusted proxy addresses\" entry \"" + bad_proxy + "\" is not an address or prefix");
    return false;
  }
  m_settings.data_peer_check = m_serviceKey.data_peer_check != 0 ? 1 : 0;
  PendingUploads::Global().SetMaxAgeHours(m_serviceKey.pending_upload_hours);
  SetStatementTimeout(std::chrono::seconds(m_serviceKey.statement_timeout));
  m_settings.data_idle_seconds = SettingValue(m_serviceKey.data_idle_seconds);

  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  WriteServiceLog(kLogServiceInitial);
  const RegistryFile& registry = ProcessRegistryFile();
  if (registry.OthersMayRead()) {
    WriteServiceLog(kLogRegistryFileReadable, "CServiceModule::InitService", registry.path().c_str());
  }

  StartAuditLog();

  // A folder change that the last run left half done is finished or undone
  // before any client can see the tree.
  FillHomeDirectory();
  RepairFolderChanges();

  // The group map is loaded on a thread of its own; RELOAD_GROUP_MAP reloads
  // it, and every other instance on the database through the shared version.
  m_pCommandServer =
      std::make_unique<CCommandServer>(&m_settings, CommandServerOptions(m_serviceKey, listen_address, trusted_proxies));
  m_pDataServerManager = std::make_unique<CDataServerManager>();
  m_pDataTransfer = std::make_unique<CDataTransfer>(m_pDataServerManager.get());
  GroupMapManager* group_map = GroupMapManager::GetInstance();
  m_pCommandServer->SetGroupMapReload([group_map] { group_map->ReloadEverywhere(); });
  m_pGroupVersionPoll = std::make_unique<GroupVersionPoll>(group_map);
  m_pGroupVersionPoll->Start();

  // The modes and the welcome's CryptType are known before the port opens,
  // so that no client is greeted in the wrong one.
  ReadQCTestInfo(&m_settings);
  ReadCryptTypeSetting(&m_settings);
  CCommandServer& server = *m_pCommandServer;
  m_pDataTransfer->SetChannelLoops(static_cast<int32_t>(m_serviceKey.threads));
  server.SetDataSide(m_pDataTransfer.get());
  // A worker leases its own connection and, within a command, at most one
  // more: the pool keeps that many, so no command waits for a connect.
  CDBPool::Instance().SetMaxIdlePerString(2 * static_cast<size_t>(m_serviceKey.command_workers));
  if (!server.StartServer(static_cast<int32_t>(m_serviceKey.port),
                          static_cast<int32_t>(m_serviceKey.max_user_count),
                          static_cast<int32_t>(m_serviceKey.threads))) {
    WriteServiceLog(kLogCommandServerStartFailed);
    ReportStartError("command port " + std::to_string(m_serviceKey.port) + ": " + server.listen_error());
    return false;
  }
  std::vector<std::string> failures;
  if (!StartDataPaths(&failures)) {
    for (const std::string& failure : failures) ReportStartError(failure);
    return false;
  }
  // PASV replies carry an IPv4 address, which cannot be the listen address
  // here: without "Custom PASV address" they announce the host's own.
  if (listen_address.IsIPv6Only() && server.PasvAddress() == GetLocalIPAddress()) {
    WriteServiceLog(kLogListensOnOneAddress, "CServiceModule::InitService", listen_address.text().c_str(),
                    server.PasvAddress().c_str());
  }
  // Monitors find the service through its metrics endpoint: one that cannot
  // listen fails the start like any other port.
  if (!m_serviceKey.metrics_address.empty()) {
    m_pHealth = std::make_unique<HealthCheck>(&server, m_pDataServerManager.get());
    HealthCheck* health = m_pHealth.get();
    std::string metrics_error;
    if (!m_MetricsEndpoint.Start(
            m_serviceKey.metrics_address, [&server] { return MetricsText(server); },
            [health] { return health->Problem(); }, &metrics_error)) {
      ReportStartError(metrics_error);
      return false;
    }
  }
  // Without its control socket (an instance path too long for one, say) the
  // service still serves its clients; only who and kick are missing.
  std::string control_error;
  if (!m_ControlSocket.Start(InstancePath("control.sock"), &server, &control_error)) {
    WriteServiceLog(kLogNoControlSocket, "CServiceModule::InitService", control_error.c_str());
  }
  // Uploads that expired while the service was not running go at once.
  PendingUploads::Global().RemoveExpired(time(nullptr));

  WriteServiceLog(kLogServiceStart);
  key.Close();
  return true;
}

}  // namespace strova
