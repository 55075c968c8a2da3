/*
 * Reports service states to systemd, writes log entries to the journal or the standard streams,
 * and runs an epoll loop on one thread. The loop waits on an eventfd for quit requests, a signalfd
 * for signals and one timerfd per timer; each is registered with a tag that tells Run where to
 * send the event. Create must come before everything else, since it blocks the signals and opens
 * the shared descriptors. Handlers run inside Run, one at a time, so they may change the timer map
 * without a lock, while Quit only writes to the eventfd.
 */
#include "platform/service_frame.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace strova {
namespace {

// epoll tags: timers carry their id, the two control descriptors these.
constexpr uint64_t kQuitTag = uint64_t{1} << 32;
// Timer ids have 32 bits, so even the largest, 4294967295, stays below both control tags and
// cannot be mistaken for one.
constexpr uint64_t kSignalTag = uint64_t{2} << 32;

// A variable that is set but empty counts as absent.
bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// True when stderr is the stream systemd names in JOURNAL_STREAM
// ("device:inode").
bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat status {};
  if (stream == nullptr || fstat(STDERR_FILENO, &status) != 0) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  // The variable is inherited even when stderr has been redirected, so its presence proves
  // nothing; only a match of both numbers does. "8:12345" needs device 8 and inode 12345.
  return device == static_cast<unsigned long long>(status.st_dev) &&
         inode == static_cast<unsigned long long>(status.st_ino);
}

itimerspec Periodic(std::chrono::milliseconds period) {
  // An it_value of zero would disarm the timerfd instead of firing at once, so zero and negative
  // periods become 1 ms.
  if (period.count() <= 0) period = std::chrono::milliseconds(1);
  itimerspec spec{};
  // 1500 ms becomes 1 s and 500000000 ns; tv_nsec has to stay below one second.
  spec.it_interval.tv_sec = static_cast<time_t>(period.count() / 1000);
  spec.it_interval.tv_nsec = static_cast<long>(period.count() % 1000) * 1000000;
  spec.it_value = spec.it_interval;
  return spec;
}

}  // namespace

bool IsStartedByServiceManager() { return HasEnv("NOTIFY_SOCKET") || HasEnv("INVOCATION_ID"); }

bool ReportServiceState(ServiceState state) {
  const char* text = nullptr;
  switch (state) {
    case ServiceState::kStartPending:
      text = "STATUS=Start pending";
      break;
    case ServiceState::kRunning:
      text = "READY=1\nSTATUS=Running";
      break;
    case ServiceState::kStopPending:
      text = "STOPPING=1\nSTATUS=Stop pending";
      break;
    case ServiceState::kStopped:
      text = "STATUS=Stopped";
      break;
  }
  // sd_notify gives 0 when NOTIFY_SOCKET is unset and a negative number on failure, so only a
  // positive result counts as sent. The first argument, 0, keeps the variable in the environment
  // for later reports.
  return sd_notify(0, text) > 0;
}

void WriteEventLogEntry(bool service_run, const std::string& source, const std::string& text) {
  if (service_run) {
    std::string identifier = "SYSLOG_IDENTIFIER=" + source;
    // The identifier goes through "%s" because each field is a printf format: a percent sign in
    // the source name must not be read as a conversion.
    sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", LOG_INFO, "%s", identifier.c_str(),
                    nullptr);
    return;
  }
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void WriteEventLogError(bool service_run, const std::string& source, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", source.c_str(), text.c_str());
  std::fflush(stderr);
  if (!service_run || StderrIsJournal()) return;
  std::string identifier = "SYSLOG_IDENTIFIER=" + source;
  sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", LOG_ERR, "%s", identifier.c_str(), nullptr);
}

std::unique_ptr<ServiceEventLoop> ServiceEventLoop::Create(const std::vector<int>& signals,
                                                           std::string* error) {
  std::unique_ptr<ServiceEventLoop> loop(new ServiceEventLoop());
  // Every early return destroys `loop`, whose destructor closes whatever was opened so far;
  // descriptors not yet opened are still -1 and are skipped.
  auto fail = [error](const char* what) {
    *error = std::string(what) + ": " + std::strerror(errno);
    return nullptr;
  };

  loop->m_epoll = epoll_create1(EPOLL_CLOEXEC);
  if (loop->m_epoll < 0) return fail("epoll_create1");
  loop->m_quit = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (loop->m_quit < 0) return fail("eventfd");

  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  // Blocking comes first: an unblocked signal would take its normal action, such as ending the
  // process, instead of waiting for the signalfd.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return fail("pthread_sigmask");
  loop->m_signal = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (loop->m_signal < 0) return fail("signalfd");

  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kQuitTag;
  if (epoll_ctl(loop->m_epoll, EPOLL_CTL_ADD, loop->m_quit, &ev) != 0) return fail("epoll_ctl");
  ev.data.u64 = kSignalTag;
  if (epoll_ctl(loop->m_epoll, EPOLL_CTL_ADD, loop->m_signal, &ev) != 0) return fail("epoll_ctl");
  return loop;
}

ServiceEventLoop::~ServiceEventLoop() {
  for (auto& [id, timer] : m_timers) ::close(timer.fd);
  if (m_signal >= 0) ::close(m_signal);
  if (m_quit >= 0) ::close(m_quit);
  if (m_epoll >= 0) ::close(m_epoll);
}

void ServiceEventLoop::SetStopHandler(std::function<void(int)> handler) {
  m_stopHandler = std::move(handler);
}

// Only signals passed to Create reach the loop, so a handler for another number is never called.
// An empty handler makes the signal a stop signal again.
void ServiceEventLoop::SetSignalHandler(int signal, std::function<void(int)> handler) {
  m_signalHandlers[signal] = std::move(handler);
}

bool ServiceEventLoop::SetTimer(uint32_t id, std::chrono::milliseconds period, TimerHandler handler) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) {
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = id;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      return false;
    }
    // The map takes the timer only once epoll has accepted it, so every entry owns a registered
    // descriptor.
    it = m_timers.emplace(id, Timer{fd, nullptr}).first;
  }
  it->second.handler = std::move(handler);
  itimerspec spec = Periodic(period);
  // Flag 0 makes the first expiry relative to now. Setting the time also clears expirations not
  // yet read, so a restarted timer does not deliver an old tick.
  return timerfd_settime(it->second.fd, 0, &spec, nullptr) == 0;
}

bool ServiceEventLoop::KillTimer(uint32_t id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) return false;
  ::close(it->second.fd);  // also leaves the epoll set
  m_timers.erase(it);
  return true;
}

void ServiceEventLoop::Quit() {
  uint64_t one = 1;
  ssize_t ignored = ::write(m_quit, &one, sizeof one);
  (void)ignored;
}

bool ServiceEventLoop::TakeQuit() {
  uint64_t count = 0;
  // The read resets the counter to zero, so three Quit calls before it end one Run, not three.
  // With no request the non-blocking read fails at once.
  return ::read(m_quit, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

void ServiceEventLoop::Run() {
  constexpr int kMaxEvents = 8;
  epoll_event events[kMaxEvents];
  for (;;) {
    int n = epoll_wait(m_epoll, events, kMaxEvents, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the loop's own descriptors are broken: nothing more can arrive
    }
    // As with WM_QUIT, nothing is delivered once the quit request is there,
    // not even what became ready in the same round.
    for (int i = 0; i < n; ++i) {
      if (TakeQuit()) return;
      uint64_t tag = events[i].data.u64;
      if (tag == kSignalTag) {
        DispatchSignal();
      } else if (tag != kQuitTag) {
        DispatchTimer(static_cast<uint32_t>(tag));
      }
    }
    // Catches a Quit made by the last handler of the round before the loop waits again.
    if (TakeQuit()) return;
  }
}

void ServiceEventLoop::DispatchSignal() {
  signalfd_siginfo info;
  // Reads until the non-blocking descriptor is empty, since several signals may be pending behind
  // one epoll event.
  while (::read(m_signal, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    const int signal = static_cast<int>(info.ssi_signo);
    if (auto own = m_signalHandlers.find(signal); own != m_signalHandlers.end() && own->second) {
      own->second(signal);
    } else if (m_stopHandler) {
      m_stopHandler(signal);
    } else {
      Quit();
    }
  }
}

void ServiceEventLoop::DispatchTimer(uint32_t id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) return;  // killed by a handler earlier in this round
  uint64_t ticks;
  // The read returns all expirations since the last one and clears them, so five missed periods
  // give one call. It fails when a handler earlier in the round restarted this timer, and the
  // stale event is dropped.
  if (::read(it->second.fd, &ticks, sizeof ticks) != static_cast<ssize_t>(sizeof ticks)) return;
  TimerHandler handler = it->second.handler;  // the handler may replace or kill its timer
  if (handler) handler(id);
}

}  // namespace strova
