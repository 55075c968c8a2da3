// The service frame: what stands in for the service control manager and the
// event log, and the service thread's event loop with its window timers and
// stop control.
//
// A service run is one started by systemd; its state reports go to systemd
// through sd_notify and its event-log entries to the journal. A console run
// prints the entries on stdout and reports nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace strova {

// True when systemd started this process: NOTIFY_SOCKET or INVOCATION_ID is
// set in the environment. Stands in for a successful dispatcher call.
bool IsStartedByServiceManager();

// Service states as the Windows service control manager knows them.
enum class ServiceState { kStartPending, kRunning, kStopPending, kStopped };

// Reports a state to systemd: running is READY=1, stop pending STOPPING=1,
// each with a STATUS= text naming the state. True when the report was sent;
// false when not under systemd or the socket refused it. Any thread.
bool ReportServiceState(ServiceState state);

// Writes one event-log entry. In a service run: the journal, priority info,
// with `source` as the syslog identifier (a failed write is dropped, as an
// event source that cannot be registered writes nothing). In a console run:
// the text as one line on stdout, flushed. Any thread.
void WriteEventLogEntry(bool service_run, const std::string& source, const std::string& text);

// Writes an error entry: "source: text" on stderr and, in a service run, the
// text in the journal at priority err, unless stderr is connected to the
// journal already (JOURNAL_STREAM names it), where it would come twice.
void WriteEventLogError(bool service_run, const std::string& source, const std::string& text);

// The service thread's event loop: the Windows build's message loop. It delivers
// periodic timers and the stop control on the thread that calls Run and ends
// when Quit is called (where the Windows build posts WM_QUIT).
//
// Stop signals are blocked when the loop is created and received through the
// loop, so create it on the first thread before any other thread starts: the
// threads started later inherit the blocked mask. A signal that arrives before
// Run stays pending and is delivered when Run begins.
class ServiceEventLoop {
 public:
  using TimerHandler = std::function<void(uint32_t id)>;

  // Creates the loop and routes `signals` to it: stop signals (for example
  // SIGTERM, SIGINT) and those that get a handler of their own through
  // SetSignalHandler (SIGHUP). Returns nullptr and sets *error when a
  // descriptor cannot be created.
  static std::unique_ptr<ServiceEventLoop> Create(const std::vector<int>& signals,
                                                  std::string* error);
  ~ServiceEventLoop();
  ServiceEventLoop(const ServiceEventLoop&) = delete;
  ServiceEventLoop& operator=(const ServiceEventLoop&) = delete;

  // Called on the loop's thread, inside Run, with the signal number of each
  // stop signal received (every signal of the loop without a handler of its
  // own). Without a stop handler a stop signal ends Run at once.
  void SetStopHandler(std::function<void(int signal)> handler);

  // Gives one of the loop's signals a handler of its own, called on the
  // loop's thread, inside Run, for each time it is received; the signal then
  // no longer stops the loop.
  void SetSignalHandler(int signal, std::function<void(int signal)> handler);

  // Starts (or, for an id already in use, restarts) a periodic timer that
  // calls `handler` on the loop's thread every `period`, first one period from
  // now. Ticks that pile up while a handler runs are delivered once, as window
  // timers are. False when the timer cannot be created. Loop thread only (or
  // before Run).
  bool SetTimer(uint32_t id, std::chrono::milliseconds period, TimerHandler handler);

  // Stops a timer; a tick already due is not delivered. False for an unknown id.
  // Loop thread only; a handler may kill or restart its own timer.
  bool KillTimer(uint32_t id);

  // Delivers timers and stop signals until Quit. Returns at once when Quit was
  // called before; the quit request is consumed, so a later Run waits again.
  void Run();

  // Ends Run after the handler under way, if any; nothing else is delivered
  // after it. Any thread; async-signal-safe.
  void Quit();

 private:
  ServiceEventLoop() = default;
  // Consumes a pending quit request; true when there was one.
  bool TakeQuit();
  void DispatchSignal();
  void DispatchTimer(uint32_t id);

  struct Timer {
    int fd = -1;
    TimerHandler handler;
  };

  int m_epoll = -1;
  int m_quit = -1;    // eventfd
  int m_signal = -1;  // signalfd
  std::function<void(int)> m_stopHandler;
  std::map<int, std::function<void(int)>> m_signalHandlers;
  std::map<uint32_t, Timer> m_timers;
};

}  // namespace strova
