// CServiceModule: the service frame of the process. It decides between a
// service run (started by systemd on a machine where the service is
// registered) and a console run, reports the service states, and runs the
// fixed start-up order, the service thread's event loop and the shutdown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftp/server_settings.h"
#include "platform/service_frame.h"
#include "service/control_socket.h"
#include "service/health_check.h"
#include "service/metrics_endpoint.h"
#include "service/service_key.h"

namespace strova {

class CCommandServer;
class CDataServerManager;
class CDataTransfer;
class CSystemLog;
class GroupVersionPoll;
class TimerWindow;

// The service name: systemd unit, journal identifier and service log name.
inline constexpr char kServiceName[] = "Brel_Strova2D";
// The AppID below HKEY_CLASSES_ROOT\AppID whose LocalService value marks a
// registration as a service.
inline constexpr char kAppIdKey[] = "AppID\\{5D1C0E7A-9B34-4F21-A6C8-3E70B2D9F415}";

// Service control codes handled by Handler.
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlPause = 2;
inline constexpr uint32_t kServiceControlContinue = 3;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlShutdown = 5;

class CServiceModule {
 public:
  CServiceModule();
  ~CServiceModule();
  CServiceModule(const CServiceModule&) = delete;
  CServiceModule& operator=(const CServiceModule&) = delete;

  // The process entry after the "--" options were taken out: the registration
  // switches of `command_line`, the service or console decision, then Start.
  // Returns the process exit code.
  int Main(const std::string& command_line);

  // Runs the service: ServiceMain when systemd started the process in a
  // service run, otherwise Run directly on this thread (console run).
  void Start();

  // The service run: routes the stop control, reports the states around Run
  // and logs "Service stopped." at the end.
  void ServiceMain();

  // A service control: 1 (stop) reports stop pending and begins the stop:
  // nothing new is taken, and the event loop ends once the transfers that
  // run have ended or the grace time ("Stop grace seconds") is over; a
  // second stop ends it at once. 2 to 5 do nothing; any other code logs "Bad
  // service request". Runs on the service thread, inside the event loop.
  void Handler(uint32_t control);

  // One event-log entry (UTF-8 printf format, cut to 255 UTF-16 units): the
  // journal in a service run, a line on stdout in a console run.
  void LogEvent(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The start-up order, the event loop until the stop control, the shutdown.
  void Run();

 private:
  // The service initialisation: the service key, the command server, the
  // plain-mode pair. Run by Run once the service log is started. False, with
  // the reason reported (ReportStartError), when a port cannot be opened or
  // the listen address is none: the service does not start.
  bool InitService(uint32_t user_count);
  // Opens the data ports: in data-server mode starts one data server per
  // port; in classic mode checks that every port of the passive range can be
  // bound now (each PASV binds its own). False with the reasons, each naming
  // its port, in *failures.
  bool StartDataPaths(std::vector<std::string>* failures);
  // Opens the audit file in the service log's folder, unless "Audit log" is
  // 0, and in a service run sends the trail to the journal too. A file that
  // cannot be opened is logged; the service runs without it.
  void StartAuditLog();
  // Why the start failed: the service log, stderr and, in a service run, the
  // journal.
  void ReportStartError(const std::string& text);
  // Ends what the start set up: the command server, the data servers and the
  // group map loader.
  void StopServers();
  // Creates the event loop with the stop control routed to Handler. False
  // (with the reason on stderr) when that cannot be done.
  bool InstallHandler();
  void SetServiceStatus(ServiceState state);
  // The first stop control: the command server's first stop step, and the
  // grace timer.
  void BeginStop();
  // SIGHUP: runs the re-read of ServerInfo.ini and the group version check
  // at once. On the service thread, inside the event loop.
  void OnReloadSignal();

  std::string m_strServiceName;
  ServiceState m_state = ServiceState::kStopped;
  bool m_bService = true;
  int m_nExitCode = 0;
  // The stop control came: the stop has begun.
  bool m_bStopRequested = false;
  // The service thread's event loop (the Windows build's message loop); the
  // stop control ends it where that build posts WM_QUIT.
  std::unique_ptr<ServiceEventLoop> m_pLoop;
  // Used by the timer window's retention job: made first, gone last.
  std::unique_ptr<CSystemLog> m_pSystemLog;
  // The ini switches and CryptType: written by the start and the timer
  // window's re-reads, read by the command server and everything below it.
  ServerSettings m_settings;
  std::unique_ptr<TimerWindow> m_pTimerWindow;
  // Reloads the group map when another instance on the database, or the
  // admin tool, changed the groups; from the group map's start to the stop.
  std::unique_ptr<GroupVersionPoll> m_pGroupVersionPoll;
  ServiceKeySettings m_serviceKey;  // what the command server is started with
  // The engines, made by InitService and ended by StopServers; declared in
  // the order each reaches the one before it, so that they go in reverse.
  std::unique_ptr<CCommandServer> m_pCommandServer;
  std::unique_ptr<CDataServerManager> m_pDataServerManager;
  std::unique_ptr<CDataTransfer> m_pDataTransfer;
  // The administrator's view of the connections (strova2-admin who, kick),
  // while the command server runs.
  ControlSocket m_ControlSocket;
  // What the metrics endpoint's /health answers; with the endpoint while
  // the command server runs ("Metrics address" not empty).
  std::unique_ptr<HealthCheck> m_pHealth;
  MetricsEndpoint m_MetricsEndpoint;
};

}  // namespace strova
