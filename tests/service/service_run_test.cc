// The real strova2d started on temporary instances: console and service runs,
// state reports, registration, the log across runs, and the stop.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/free_port.h"
#include "tests/e2e/service_log_reader.h"
#include "tests/e2e/service_process.h"
#include "tests/e2e/test_instance.h"
#include "tests/service/run_support.h"
#include "tests/service/test_support.h"

namespace strova {
namespace {

using e2e::ServiceProcess;
using e2e::TestInstance;

// Runs the daemon as a child process on a temporary instance directory and judges it from outside,
// by its exit code, stdout, stderr and log. Settings are put into the instance first, then written
// out as the registry file, and the process starts after that, because it reads the file while
// starting. Console runs meant to come up go through StartAndWaitForStart and end by Stop or a
// signal. Runs meant to fail use Start and WaitExit, since they have to end by themselves.
// Environment variables meant for one child are set just before its Start and removed right after
// it.
constexpr char kAppIdKey[] =
    "HKEY_CLASSES_ROOT\\AppID\\{5D1C0E7A-9B34-4F21-A6C8-3E70B2D9F415}";

// Free passive ports for the data servers, so that runs beside each other
// do not share the default range.
void SetFreePasvRange(TestInstance* instance) {
  // The range is two neighbouring ports: if 40000 is found, the minimum is 40000 and the maximum
  // 40001. The minimum must not exceed the maximum, or the service refuses to start.
  const uint16_t lowest = e2e::FindFreePortRange(2);
  instance->SetDword(e2e::kServiceKey, "Custom PASV min port", lowest);
  instance->SetDword(e2e::kServiceKey, "Custom PASV max port", lowest + 1u);
  // Nor the default metrics port.
  instance->SetString(e2e::kServiceKey, "Metrics address", "");
}

// An instance whose registry file holds the cipher key and free ports.
void WriteInstance(TestInstance* instance) {
  // The key has to be there even in tests that have nothing to do with encryption, because a start
  // without it ends with exit code 1.
  instance->SetString(e2e::kServiceKey, "CipherKeyValue", "1357924680");
  instance->SetDword(e2e::kServiceKey, "Serverport", e2e::FindFreePort());
  SetFreePasvRange(instance);
  // Values set on the instance after this call are not in the file, so a test with further
  // settings makes them before it calls this helper.
  ASSERT_TRUE(instance->WriteRegistry());
}

// The same, with the AppID key that a registration as a service writes.
void WriteRegisteredInstance(TestInstance* instance) {
  // A dword in a .reg file is eight hexadecimal digits, so port 40000 is written as 00009c40.
  char port[16];
  snprintf(port, sizeof port, "%08x", e2e::FindFreePort());
  const uint16_t lowest = e2e::FindFreePortRange(2);
  char pasv[128];
  // The finished text is 100 characters long, two lines of 39 and one of 22, so it fits the 128
  // bytes with its terminator. A longer setting name or a further line needs a larger buffer, as
  // snprintf would cut the text silently.
  snprintf(pasv, sizeof pasv,
           "\"Custom PASV min port\"=dword:%08x\r\n\"Custom PASV max port\"=dword:%08x\r\n\"Metrics address\"=\"\"\r\n",
           lowest, lowest + 1u);
  // The file is written as text because it holds two keys under different roots: the service's
  // settings and the AppID key. The text in pasv already ends its last line, so the line end after
  // it makes the blank line between the two sections.
  ASSERT_TRUE(instance->WriteFile(
      "registry.reg",
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D]\r\n"
      "\"CipherKeyValue\"=\"1357924680\"\r\n\"Serverport\"=dword:" + std::string(port) + "\r\n" +
      std::string(pasv) + "\r\n"
      "[" + std::string(kAppIdKey) + "]\r\n"
      "@=\"Brel_Strova2D\"\r\n\"LocalService\"=\"Brel_Strova2D\"\r\n"));
}

TEST(ServiceRunTest, SecondRunInTheSameHourAppendsWithoutSecondMark) {
  TestInstance instance;
  WriteInstance(&instance);
  // The process lives inside the loop body, so the first run has ended before the second starts on
  // the same directory. The log then already holds the first run's start entry, and the helper is
  // given 1 and then 2.
  for (int run = 0; run < 2; ++run) {
    ServiceProcess process;
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForStart(&process, instance, run + 1));
    ASSERT_TRUE(process.Stop()) << process.Stderr();
    EXPECT_EQ(process.exit_code(), 0);
  }
  std::vector<std::string> files = e2e::ServiceLogFiles(instance.dir());
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    std::string bytes = ReadFileBytes(file);
    // FF FE is the byte-order mark of UTF-16LE and belongs at the very start of a log file.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << file;
    // The search begins at offset 2, behind the leading mark. A run that wrote the mark again on
    // opening an existing file would leave it in the middle, where this finds it.
    EXPECT_EQ(bytes.find("\xFF\xFE", 2), std::string::npos) << file;
  }
  // Both runs wrote to one file, unless the clock hour changed between them.
  if (files.size() == 1) {
    EXPECT_EQ(e2e::CountOccurrences(e2e::ReadServiceLog(instance.dir()), "SERVICE START"), 2u);
  }
}

TEST(ServiceRunTest, RegistryFileReadableByOthersIsWarnedAbout) {
  TestInstance instance;
  WriteInstance(&instance);
  // Mode 0644 adds read permission for group and others. The file must exist by now, so this
  // follows WriteInstance. The start still succeeds afterwards: the finding is a warning, not an
  // error.
  ASSERT_EQ(chmod(instance.Path("registry.reg").c_str(), 0644), 0);
  ServiceProcess process;
  ASSERT_NO_FATAL_FAILURE(StartAndWaitForStart(&process, instance));
  ASSERT_TRUE(process.Stop());
  EXPECT_NE(e2e::ReadServiceLog(instance.dir())
                .find("[WARNING] (CServiceModule::InitService) The registry file " +
                      instance.Path("registry.reg") + " can be read by other users"),
            std::string::npos)
      << e2e::ReadServiceLog(instance.dir());
}

// A registry file that cannot be read stops the start with the file's path
// and the system's reason, not the result code alone.
TEST(ServiceRunTest, UnreadableRegistryFileIsNamedWithTheReason) {
  TestInstance instance;
  // A regular file used as a folder in a path makes opening anything below it fail with ENOTDIR,
  // which the second case relies on.
  ASSERT_TRUE(instance.WriteFile("plain", "not a folder\n"));
  // A directory in the place of the file fails to be read with EISDIR even for root, whom cleared
  // permission bits would not stop.
  ASSERT_EQ(mkdir(instance.Path("registry.reg").c_str(), 0700), 0);
  struct Case {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{}, instance.Path("registry.reg") + ": " + std::strerror(EISDIR)},
      {{"--registry", instance.Path("plain/registry.reg")},
       instance.Path("plain/registry.reg") + ": " + std::strerror(ENOTDIR)},
  };
  // The first case takes the default file in the instance directory. The second names another path
  // with --registry, so the error must be about that path and not about the directory at the
  // default one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    ServiceProcess process;
    ASSERT_TRUE(process.Start(e2e::Strova2dPath(), instance.dir(), c.args)) << process.error();
    ASSERT_TRUE(process.WaitExit(20000));
    EXPECT_NE(process.exit_code(), 0);
    EXPECT_NE(process.Stderr().find("Brel_Strova2D: the registry cannot be read (error "),
              std::string::npos)
        << process.Stderr();
    EXPECT_NE(process.Stderr().find(c.named), std::string::npos) << process.Stderr();
  }
}

TEST(ServiceRunTest, CommandServerThatCannotStartEndsTheProcessBeforeItReportsTheStart) {
  TestInstance instance;
  // The port is taken by a listener of this test.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0 here, so bind lets the kernel choose a free one, and getsockname below reads
  // back which it was. The address is the wildcard, the same one the service binds, so the two are
  // certain to collide.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  instance.SetString(e2e::kServiceKey, "CipherKeyValue", "1357924680");
  instance.SetDword(e2e::kServiceKey, "Serverport", ntohs(addr.sin_port));
  SetFreePasvRange(&instance);
  ASSERT_TRUE(instance.WriteRegistry());

  ServiceProcess process;
  ASSERT_TRUE(process.Start(e2e::Strova2dPath(), instance.dir())) << process.error();
  ASSERT_TRUE(process.WaitExit(20000));
  // The listener stays open until the child has exited. Closed any earlier, it could free the port
  // in time for the service to start normally.
  close(listener);
  EXPECT_EQ(process.exit_code(), 1);
  EXPECT_EQ(process.Stdout(), "");  // no "Service started."
  EXPECT_NE(process.Stderr().find("command port " + port + ": bind 0.0.0.0:" + port + ": Address already in use"),
            std::string::npos)
      << process.Stderr();
  std::string log = e2e::ReadServiceLog(instance.dir());
  EXPECT_NE(log.find(") CCommandServer Start Fail.(exit)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("StartServer bind Error (bind 0.0.0.0:" + port + ": Address already in use)"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("SERVICE START"), std::string::npos);
}

TEST(ServiceRunTest, MdbDatabaseBindsTheProcessToTheFirstProcessor) {
  cpu_set_t allowed;
  // A child inherits the affinity of the thread that starts it, so the test's own mask tells
  // whether processor 0 can be used, for instance inside a container limited to other processors.
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (!CPU_ISSET(0, &allowed)) GTEST_SKIP() << "processor 0 is not available here";
  TestInstance instance;
  // This goes before WriteInstance, which writes the registry file.
  instance.SetString("SOFTWARE\\Velmora\\Services\\Database", "SetDBType", "mdb");
  WriteInstance(&instance);
  ServiceProcess process;
  ASSERT_NO_FATAL_FAILURE(StartAndWaitForStart(&process, instance));
  // Every thread, the engine's included, runs on processor 0 only.
  std::string tasks = "/proc/" + std::to_string(process.pid()) + "/task";
  size_t threads = 0;
  // Linux lists a directory for each thread of a process under task, and each has its own
  // affinity. Looking at the main thread alone would miss threads that were created before the
  // process was bound.
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::string status = ReadFileBytes(task.path().string() + "/status");
    if (status.empty()) continue;  // a short-lived thread that has ended meanwhile
    // The line end is part of the match, so lists such as "0-3" or "0,2" do not pass.
    EXPECT_NE(status.find("Cpus_allowed_list:\t0\n"), std::string::npos)
        << task.path() << "\n" << status;
    ++threads;
  }
  // Without this count the loop would also pass if it had read no status at all, or just the main
  // thread's.
  EXPECT_GT(threads, 1u);
  ASSERT_TRUE(process.Stop());
  EXPECT_EQ(process.exit_code(), 0);
}

TEST(ServiceRunTest, CtrlCStopsAConsoleRun) {
  TestInstance instance;
  // The spinning lock of the service log serves as well as the plain one.
  ASSERT_TRUE(instance.SetIni("ServerInfo.ini", "ServerInfo", "UseSpinLock", "1"));
  WriteInstance(&instance);
  ServiceProcess process;
  ASSERT_NO_FATAL_FAILURE(StartAndWaitForStart(&process, instance));
  // Only the child itself: it is running, so its pid is its own.
  ASSERT_TRUE(process.Running());
  // A pid of 0 would make kill signal the test's own process group, and -1 nearly all processes of
  // the user.
  ASSERT_GT(process.pid(), 0);
  ASSERT_EQ(kill(process.pid(), SIGINT), 0);
  ASSERT_TRUE(process.WaitExit(20000));
  EXPECT_EQ(process.exit_code(), 0);
  EXPECT_EQ(process.Stdout(), "Service started.\nService stopped.\n");
}

TEST(ServiceRunTest, StartedByHandWhereRegisteredAsServiceRunsInTheConsole) {
  TestInstance instance;
  WriteInstance(&instance);
  std::string units = instance.Path("units");
  ASSERT_EQ(mkdir(units.c_str(), 0700), 0);
  // The unit file goes into the temporary directory instead of the system's. The variable is
  // removed before the result of Start is asserted, so that a failure here does not leave it set
  // for later tests.
  setenv("STROVA2D_UNIT_DIR", units.c_str(), 1);
  ServiceProcess registration;
  bool started = registration.Start(e2e::Strova2dPath(), instance.dir(), {"-Service"});
  unsetenv("STROVA2D_UNIT_DIR");
  ASSERT_TRUE(started) << registration.error();
  ASSERT_TRUE(registration.WaitExit(20000));
  ASSERT_EQ(registration.exit_code(), 0) << registration.Stderr();
  EXPECT_NE(ReadFileBytes(units + "/Brel_Strova2D.service").find("--instance"), std::string::npos);

  // systemd sets both variables for the services it starts. If the tests themselves run under such
  // a service, the child would inherit them and could take its run for a service run.
  unsetenv("NOTIFY_SOCKET");
  unsetenv("INVOCATION_ID");
  ServiceProcess process;
  ASSERT_NO_FATAL_FAILURE(StartAndWaitForStart(&process, instance));
  ASSERT_TRUE(process.Stop());
  EXPECT_EQ(process.Stdout(), "Service started.\nService stopped.\n");
}

TEST(ServiceRunTest, MissingCipherKeyStopsTheStart) {
  TestInstance instance;
  ASSERT_TRUE(instance.WriteRegistry());  // an empty registry
  ServiceProcess process;
  ASSERT_TRUE(process.Start(e2e::Strova2dPath(), instance.dir())) << process.error();
  ASSERT_TRUE(process.WaitExit(20000));
  EXPECT_EQ(process.exit_code(), 1);
  EXPECT_EQ(process.Stdout(), "");
  EXPECT_NE(process.Stderr().find("Failed to initialize encryption module."), std::string::npos)
      << process.Stderr();
  EXPECT_NE(process.Stderr().find("CipherKeyValue"), std::string::npos) << process.Stderr();
}

// A port setting the service cannot listen on ends the start before the
// service says it started, naming the setting and its value.
TEST(ServiceRunTest, PortSettingOutOfRangeStopsTheStart) {
  // The values lie just or far outside 1-65535. Cut to 16 bits, 70000 would become 4464 and look
  // like a valid port, so the check has to see the full dword, and the message has to print it
  // unsigned.
  struct Case {
    std::vector<std::pair<const char*, uint32_t>> values;
    std::string message;
  } cases[] = {
      {{{"Serverport", 70000}}, "Serverport is 70000, which is not a port (1-65535)"},
      {{{"Serverport", 0}}, "Serverport is 0, which is not a port (1-65535)"},
      {{{"Custom PASV min port", 65536}}, "Custom PASV min port is 65536, which is not a port"},
      {{{"Custom PASV max port", 4294967295u}}, "Custom PASV max port is 4294967295, which is not a port"},
      {{{"Custom PASV min port", 55110}, {"Custom PASV max port", 55109}},
       "Custom PASV min port (55110) is above Custom PASV max port (55109)"},
  };
  for (const Case& c : cases) {
    // A new instance per case keeps one case's bad value out of the next.
    TestInstance instance;
    instance.SetString(e2e::kServiceKey, "CipherKeyValue", "1357924680");
    instance.SetDword(e2e::kServiceKey, "Serverport", e2e::FindFreePort());
    // A case that sets Serverport replaces the free port set above. The other cases keep that good
    // port, so the passive setting is the one thing wrong with them.
    for (const auto& [name, value] : c.values) instance.SetDword(e2e::kServiceKey, name, value);
    ASSERT_TRUE(instance.WriteRegistry());
    ServiceProcess process;
    ASSERT_TRUE(process.Start(e2e::Strova2dPath(), instance.dir())) << process.error();
    ASSERT_TRUE(process.WaitExit(20000)) << c.message;
    EXPECT_EQ(process.exit_code(), 1) << c.message;
    EXPECT_EQ(process.Stdout(), "") << c.message;
    EXPECT_NE(process.Stderr().find("The service does not start: " + c.message), std::string::npos)
        << process.Stderr();
  }
}

// A datagram socket standing in for systemd's notify socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : m_path(path) {
    // Datagrams keep their boundaries, so one Receive returns exactly one notification even when
    // several are waiting.
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most one byte less than the array is copied, and the zeroed address supplies the
    // terminator. On Linux that is 107 of 108 bytes.
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof addr.sun_path - 1));
    EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A notification that never comes makes recv fail after 20 seconds instead of blocking the
    // test for good.
    timeval timeout{20, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~NotifySocket() { close(m_fd); }
  // The next message, or empty after the timeout.
  std::string Receive() {
    // recv drops what does not fit the buffer. The longest message expected here has 30
    // characters.
    char buffer[512];
    ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::string m_path;
  int m_fd = -1;
};

TEST(ServiceRunTest, ServiceRunReportsItsStatesToSystemd) {
  TestInstance instance;
  WriteRegisteredInstance(&instance);
  // The socket must be bound before the process starts, or its first message would have nowhere to
  // go.
  NotifySocket notify(instance.Path("notify"));
  setenv("NOTIFY_SOCKET", instance.Path("notify").c_str(), 1);
  ServiceProcess process;
  bool started = process.Start(e2e::Strova2dPath(), instance.dir());
  unsetenv("NOTIFY_SOCKET");
  ASSERT_TRUE(started) << process.error();

  EXPECT_EQ(notify.Receive(), "STATUS=Start pending");
  EXPECT_EQ(notify.Receive(), "READY=1\nSTATUS=Running");
  // The ready message and the log entry reach the test by different ways, so the entry may not be
  // readable yet when the message arrives.
  ASSERT_TRUE(WaitUntil([&] {
    return e2e::ReadServiceLog(instance.dir()).find("SERVICE START") != std::string::npos;
  }));
  ASSERT_TRUE(process.Stop()) << process.Stderr();
  // Both messages can be read although the process has already ended, because sent datagrams wait
  // in the receiver's queue.
  EXPECT_EQ(notify.Receive(), "STOPPING=1\nSTATUS=Stop pending");
  EXPECT_EQ(notify.Receive(), "STATUS=Stopped");
  EXPECT_EQ(process.exit_code(), 0);
  // Event-log entries go to the journal in a service run, not to stdout.
  EXPECT_EQ(process.Stdout(), "");
}

TEST(ServiceRunTest, CommandLineErrors) {
  TestInstance instance;
  WriteInstance(&instance);
  // Exit code 2 marks a wrong command line, apart from the 1 of a failed start. The instance
  // itself is complete, so the option is the one reason to end. In the second case --instance
  // comes last, with no value behind it.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* stderr_text;
  } cases[] = {
      {{"--verbose"}, 2, "unknown option --verbose"},
      {{"--instance"}, 2, "option --instance needs a value"},
  };
  for (const Case& c : cases) {
    ServiceProcess process;
    ASSERT_TRUE(process.Start(e2e::Strova2dPath(), instance.dir(), c.args));
    ASSERT_TRUE(process.WaitExit(20000));
    EXPECT_EQ(process.exit_code(), c.exit_code) << c.args[0];
    EXPECT_NE(process.Stderr().find(c.stderr_text), std::string::npos) << process.Stderr();
  }
}

}  // namespace
}  // namespace strova
