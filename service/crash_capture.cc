#include "service/crash_capture.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/fixed_text.h"
#include "platform/instance.h"
#include "platform/signal_stack.h"

extern char** environ;

namespace strova {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
// A finished handler ends the process only once no handler has been writing
// for kQuietMs, so that other threads that hit the same fault at about the
// same moment finish their dumps; it waits kMaxWaitMs at most.
constexpr int kQuietMs = 100;
constexpr int kMaxWaitMs = 10000;

// What the handler needs, taken at installation because the handler may
// neither allocate nor look anything up.
struct CrashSetup {
  char dump_folder[PATH_MAX];
  char reporter[PATH_MAX];
  char executable[PATH_MAX];
  SignalSafeClock clock;
};
CrashSetup g_setup;

// Incremented before each dump, so that the first dump carries 0; both file
// name forms share it.
std::atomic<int32_t> g_dumpCounter{-1};
// Handlers that have begun and not yet finished their dump.
std::atomic<int> g_handlersWriting{0};
// The thread and label of the live CrashGuard; 0 when there is none.
std::atomic<pid_t> g_guardThread{0};
std::atomic<const char*> g_guardLabel{nullptr};

static_assert(std::atomic<int32_t>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the handler needs lock-free atomics");

void CopyPath(char* out, const std::string& path) {
  FixedText text(out, PATH_MAX);
  text.Add(path.c_str());
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

uintptr_t InstructionPointer(const void* context) {
  if (context == nullptr) return 0;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

void WriteLine(int fd, const FixedText& line) {
  WriteAll(fd, line.c_str(), line.size());
  WriteAll(fd, "\n", 1);
}

// The faulting thread's frames, starting at the faulting instruction when
// the unwinder found it (the frames before are the handler's own).
void WriteBacktrace(int fd, uintptr_t pc) {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<uintptr_t>(frames[i]) == pc) {
      first = i;
      break;
    }
  }
  WriteAll(fd, "Backtrace:\n", 11);
  backtrace_symbols_fd(frames + first, count - first, fd);
}

// True for a line of /proc/self/maps that maps code from a file:
// "start-end perms offset dev inode path" with x in perms.
bool IsLoadedCode(const char* line, size_t length) {
  size_t i = 0;
  while (i < length && line[i] != ' ') ++i;
  if (i + 4 >= length || line[i + 3] != 'x') return false;
  for (size_t j = i; j < length; ++j) {
    if (line[j] == '/') return true;
  }
  return false;
}

// The mappings of executable code from files: the loaded objects with their
// addresses, which turn the backtrace's offsets into source lines.
void WriteLoadedObjects(int fd) {
  WriteAll(fd, "Loaded objects:\n", 16);
  const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  char chunk[1024];
  char line[1024];
  size_t length = 0;
  bool too_long = false;
  for (;;) {
    const ssize_t n = read(maps, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') {
        if (length < sizeof line) {
          line[length++] = chunk[i];
        } else {
          too_long = true;
        }
        continue;
      }
      if (IsLoadedCode(line, length)) {
        WriteAll(fd, line, length);
        WriteAll(fd, too_long ? "...\n" : "\n", too_long ? 4 : 1);
      }
      length = 0;
      too_long = false;
    }
  }
  close(maps);
}

void WriteReport(int fd, int sig, const siginfo_t* info, const void* context, const CivilTime& t) {
  char buffer[512];
  FixedText line(buffer, sizeof buffer);
  WriteLine(fd, line.Add("Strova2D crash report, version ").Add(ProductVersion()));
  line.Clear();
  line.Add("Time: ").Decimal(t.year).Add('-').Decimal(t.month, 2).Add('-').Decimal(t.day, 2).Add(' ');
  line.Decimal(t.hour, 2).Add(':').Decimal(t.minute, 2).Add(':').Decimal(t.second, 2).Add(" (local)");
  WriteLine(fd, line);
  line.Clear();
  line.Add("Signal: ").Decimal(sig).Add(" (").Add(SignalName(sig)).Add("), code ").Decimal(info->si_code);
  if (info->si_code <= 0) line.Add(", sent by process ").Decimal(info->si_pid);
  WriteLine(fd, line);
  line.Clear();
  WriteLine(fd, line.Add("Fault address: ").Hex(reinterpret_cast<uintptr_t>(info->si_addr)));
  const uintptr_t pc = InstructionPointer(context);
  line.Clear();
  WriteLine(fd, line.Add("Instruction: ").Hex(pc));
  line.Clear();
  WriteLine(fd, line.Add("Thread: ").Decimal(gettid()).Add(" of process ").Decimal(getpid()));
  line.Clear();
  WriteLine(fd, line.Add("Executable: ").Add(g_setup.executable));
  WriteBacktrace(fd, pc);
  WriteLoadedObjects(fd);
}

// Starts the crash reporter, without waiting for it, with the parameters
// -dumppath:"<dump file>" -brelpath:"<executable>", one word each.
void StartReporter(const char* dump_path) {
  struct stat st;
  if (stat(g_setup.reporter, &st) != 0 || !S_ISREG(st.st_mode)) return;
  char dump_word[PATH_MAX + 16];
  char exe_word[PATH_MAX + 16];
  FixedText(dump_word, sizeof dump_word).Add("-dumppath:").Add(dump_path);
  FixedText(exe_word, sizeof exe_word).Add("-brelpath:").Add(g_setup.executable);
  char* argv[] = {g_setup.reporter, dump_word, exe_word, nullptr};
  // _Fork, unlike fork, runs no fork handlers and is async-signal-safe.
  const pid_t pid = _Fork();
  if (pid != 0) return;
  // The reporter must not inherit the handler's blocked signals.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(g_setup.reporter, argv, environ);
  _exit(127);
}

void WriteDump(int sig, const siginfo_t* info, const void* context) {
  const CivilTime t = g_setup.clock.Now();
  mkdir(g_setup.dump_folder, 0755);  // one level; an existing folder is fine
  const int32_t counter = g_dumpCounter.fetch_add(1) + 1;
  const char* label = g_guardThread.load() == gettid() ? g_guardLabel.load() : nullptr;
  char name[kDumpFileNameSize];
  FormatDumpFileName(name, sizeof name, ProductVersion(), label, t, counter);
  char path[PATH_MAX];
  FixedText(path, sizeof path).Add(g_setup.dump_folder).Add('/').Add(name);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return;
  WriteReport(fd, sig, info, context, t);
  close(fd);
  StartReporter(path);
}

void WaitForOtherHandlers() {
  int quiet = 0;
  for (int ms = 0; ms < kMaxWaitMs && quiet < kQuietMs; ++ms) {
    quiet = g_handlersWriting.load() > 0 ? 0 : quiet + 1;
    const struct timespec step = {0, 1000000};
    nanosleep(&step, nullptr);
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  g_handlersWriting.fetch_add(1);
  WriteDump(sig, info, context);
  g_handlersWriting.fetch_sub(1);
  // Other threads that crashed at the same moment finish their dumps first.
  WaitForOtherHandlers();
  // The default action, for the core dump: the signal stays blocked until
  // the handler returns, and is then delivered again without the handler.
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(sig, &default_action, nullptr);
  raise(sig);
  errno = saved_errno;
}

}  // namespace

const char* ProductVersion() { return STROVA_PRODUCT_VERSION; }

void FormatDumpFileName(char* out, size_t size, const char* version, const char* guard_label,
                        const CivilTime& t, int32_t counter) {
  FixedText name(out, size);
  if (guard_label != nullptr) {
    name.Add("ExceptionFilter_").Add(guard_label).Add("_-");
  } else {
    name.Add("Strova2Server (").Add(version).Add(")-");
  }
  name.Decimal(t.year).Add('-').Decimal(t.month, 2).Add('-').Decimal(t.day, 2).Add(' ');
  name.Decimal(t.hour).Add('_').Decimal(t.minute).Add('_').Decimal(t.second);
  name.Add(" (").Decimal(counter).Add(").dmp");
}

void InstallCrashCapture() {
  CopyPath(g_setup.dump_folder, InstancePath(kDumpFolderName));
  CopyPath(g_setup.reporter, InstancePath(kCrashReporterName));
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  CopyPath(g_setup.executable, n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string());
  g_setup.clock.Init(time(nullptr));
  // The first backtrace loads the unwinder, which allocates: done here, the
  // handler's call only reads the unwind tables.
  void* frame;
  backtrace(&frame, 1);

  // The main thread's stack lives until the process ends: never destroyed,
  // since exit may run on another thread.
  static SignalStack* main_stack = new SignalStack;
  (void)main_stack;
  struct sigaction action{};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A second fault inside the handler ends the process with the default action.
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
}

CrashGuard::CrashGuard(const char* label) {
  g_guardLabel.store(label);
  g_guardThread.store(gettid());
}

CrashGuard::~CrashGuard() {
  g_guardThread.store(0);
  g_guardLabel.store(nullptr);
}

}  // namespace strova
