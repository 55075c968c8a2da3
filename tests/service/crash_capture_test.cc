#include "service/crash_capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/service/test_support.h"

namespace strova {
namespace {

namespace fs = std::filesystem;

TEST(DumpFileNameTest, Forms) {
  struct Case {
    const char* version;
    const char* label;
    CivilTime t;
    int32_t counter;
    const char* name;
  };
  // Month and day are padded to two digits but the time is not, so 09:05:03 becomes 9_5_3. With a
  // label, the name takes the other prefix and leaves the version out.
  const Case cases[] = {
      {"2.0.1.5", nullptr, {2024, 3, 7, 9, 5, 3}, 0, "Strova2Server (2.0.1.5)-2024-03-07 9_5_3 (0).dmp"},
      {"", nullptr, {2024, 3, 7, 9, 5, 3}, 0, "Strova2Server ()-2024-03-07 9_5_3 (0).dmp"},
      {"2.0.0", "CServiceModule_Start", {2024, 12, 31, 23, 59, 59}, 12,
       "ExceptionFilter_CServiceModule_Start_-2024-12-31 23_59_59 (12).dmp"},
      {"2.0.0", nullptr, {2025, 1, 1, 0, 0, 0}, 2147483647, "Strova2Server (2.0.0)-2025-01-01 0_0_0 (2147483647).dmp"},
  };
  for (const Case& c : cases) {
    char name[kDumpFileNameSize];
    FormatDumpFileName(name, sizeof name, c.version, c.label, c.t, c.counter);
    EXPECT_STREQ(name, c.name);
  }
  // A name longer than the buffer is cut, and stays terminated.
  const std::string version(300, '9');
  char name[kDumpFileNameSize];
  FormatDumpFileName(name, sizeof name, version.c_str(), nullptr, {2024, 3, 7, 9, 5, 3}, 0);
  EXPECT_EQ(std::string(name), ("Strova2Server (" + version).substr(0, kDumpFileNameSize - 1));
}

TEST(DumpFileNameTest, ProductVersionIsTheProjectVersion) {
  EXPECT_STREQ(ProductVersion(), STROVA_PROJECT_VERSION);
}

// The crash program on a temporary instance, with this process as the
// reaper of whatever it leaves, so that a started crash reporter becomes
// our child and "nothing started" can be seen as "no child".
class CrashCaptureTest : public ::testing::Test {
 protected:
  // Must be set before the crash: an orphan gets its new parent at the moment its old one dies.
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  void TearDown() override {
    // Collects finished children without blocking. The loop ends on 0, when children are still
    // running, and on -1, when there are none.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // A stand-in crash reporter that writes its arguments, one a line, to a
  // file of its own beside it.
  void InstallReporter() {
    const std::string path = dir_.File(kCrashReporterName);
    // The process id in the output name keeps two reporters started together from overwriting each
    // other. The temporary stream closes at the end of this statement, so the script is complete
    // before it can be run.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.$$\"\n";
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }

  // Runs the crash program in `mode`, notes the times around the run, and
  // returns the signal that ended it (0 when it exited).
  int Crash(const char* mode) {
    const char* bin = std::getenv("STROVA2D_BIN_DIR");
    const std::string program = std::string(bin != nullptr ? bin : ".") + "/tests/service/crash_program";
    // Kept because the reporter is expected to receive this same path in its -brelpath argument.
    program_ = program;
    before_ = time(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      // The system's core dump is the default action's, not what is tested.
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      execl(program.c_str(), program.c_str(), dir_.path().c_str(), mode, static_cast<char*>(nullptr));
      // Reached only if execl fails. That is a normal exit, so Crash returns 0 and the caller's
      // check for a signal fails.
      _exit(127);
    }
    int status = 0;
    // Waits for this child alone and retries when interrupted; a reporter it left behind is not
    // collected here.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    after_ = time(nullptr);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  std::vector<std::string> DumpFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a dump folder that was never created gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(dir_.File(kDumpFolderName), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The names a dump with this prefix and counter may carry, one for each
  // second of the run.
  std::vector<std::string> NamesDuringRun(const std::string& prefix, int counter) const {
    std::vector<std::string> names;
    // The dump's exact second is unknown, so both ends are included: a run from 9:05:03 to 9:05:04
    // allows two names.
    for (time_t t = before_; t <= after_; ++t) {
      struct tm local;
      // Dump names carry local time, so the expected ones are built from it too.
      localtime_r(&t, &local);
      char name[300];
      std::snprintf(name, sizeof name, "%s%d-%02d-%02d %d_%d_%d (%d).dmp", prefix.c_str(), local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, counter);
      names.push_back(name);
    }
    return names;
  }

  // The argument lists the reporter was started with, one per start.
  std::vector<std::vector<std::string>> ReporterRuns() const {
    std::vector<std::vector<std::string>> runs;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      // Matches only the output files; the script itself has the same beginning but lacks
      // ".args.".
      if (entry.path().filename().string().rfind(std::string(kCrashReporterName) + ".args.", 0) != 0) continue;
      std::ifstream in(entry.path());
      std::vector<std::string> args;
      for (std::string line; std::getline(in, line);) args.push_back(line);
      runs.push_back(args);
    }
    // Directory order is unspecified, so sorting makes the runs comparable by their arguments.
    std::sort(runs.begin(), runs.end());
    return runs;
  }

  std::string DumpPath(const std::string& name) const { return dir_.File(kDumpFolderName) + "/" + name; }

  TempDir dir_;
  std::string program_;
  time_t before_ = 0;
  time_t after_ = 0;
};

const std::string kProcessWidePrefix = std::string("Strova2Server (") + STROVA_PROJECT_VERSION + ")-";

bool OneOf(const std::string& name, const std::vector<std::string>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(CrashCaptureTest, SegvLeavesAReadableReportAndStartsTheReporter) {
  InstallReporter();
  // The process must still end by the original signal after the report is written, not by a normal
  // exit.
  ASSERT_EQ(Crash("segv"), SIGSEGV);

  const std::vector<std::string> dumps = DumpFiles();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(OneOf(dumps[0], NamesDuringRun(kProcessWidePrefix, 0))) << dumps[0];
  const std::string report = ReadFileBytes(DumpPath(dumps[0]));
  for (const char* part : {"Signal: 11 (SIGSEGV)", "Fault address: 0x10\n", "Thread: ", "Backtrace:\n", "CrashHere",
                           "Loaded objects:\n", "crash_program\n", "libc.so"}) {
    EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
  }
  // The backtrace begins at the faulting function, not in the handler.
  const size_t trace = report.find("Backtrace:\n") + 11;
  EXPECT_NE(report.substr(trace, report.find('\n', trace) - trace).find("CrashHere"), std::string::npos) << report;

  // The reporter outlives the crashed process, so its output may appear after Crash has returned.
  ASSERT_TRUE(WaitUntil([&] { return ReporterRuns().size() == 1; }));
  // The shell creates the output file before printf fills it, so the file's presence alone does
  // not mean that both arguments are there.
  WaitUntil([&] { return ReporterRuns()[0].size() == 2; });
  const std::vector<std::string> expected = {"-dumppath:" + DumpPath(dumps[0]), "-brelpath:" + program_};
  EXPECT_EQ(ReporterRuns()[0], expected);
}

// The report keeps the names as the linker knows them; the admin tool shows
// them demangled.
TEST_F(CrashCaptureTest, TheAdminToolShowsTheReportDemangled) {
  ASSERT_EQ(Crash("mangled"), SIGSEGV);
  const std::vector<std::string> dumps = DumpFiles();
  ASSERT_EQ(dumps.size(), 1u);
  const std::string report = ReadFileBytes(DumpPath(dumps[0]));
  ASSERT_NE(report.find("(_ZN10crash_test11CrashInsideEi+"), std::string::npos) << report;

  const char* bin = std::getenv("STROVA2D_BIN_DIR");
  const std::string out = dir_.File("shown");
  const std::string cmd = "'" + std::string(bin != nullptr ? bin : ".") + "/admin/strova2-admin' crash '" +
                          DumpPath(dumps[0]) + "' >'" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string shown = ReadFileBytes(out);
  EXPECT_NE(shown.find("(crash_test::CrashInside(int)+0x"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("_ZN10crash_test"), std::string::npos) << shown;
  // Apart from the names the report is as written.
  EXPECT_EQ(shown.substr(0, shown.find("Backtrace:")), report.substr(0, report.find("Backtrace:")));
  EXPECT_NE(shown.find("Loaded objects:\n"), std::string::npos);
}

TEST_F(CrashCaptureTest, FormsAndSignals) {
  struct Case {
    const char* mode;
    int signal;
    std::string prefix;
    const char* signal_line;
  };
  const Case cases[] = {
      {"guard", SIGSEGV, "ExceptionFilter_CServiceModule_Start_-", "Signal: 11 (SIGSEGV)"},
      {"abort", SIGABRT, kProcessWidePrefix, "Signal: 6 (SIGABRT)"},
      // Only an alternate stack leaves room for the handler here.
      {"overflow", SIGSEGV, kProcessWidePrefix, "Signal: 11 (SIGSEGV)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each mode must be judged on its own dump. The expected counter stays 0 because each run is a
    // new process.
    fs::remove_all(dir_.File(kDumpFolderName));
    ASSERT_EQ(Crash(c.mode), c.signal);
    const std::vector<std::string> dumps = DumpFiles();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(OneOf(dumps[0], NamesDuringRun(c.prefix, 0))) << dumps[0];
    const std::string report = ReadFileBytes(DumpPath(dumps[0]));
    EXPECT_NE(report.find(c.signal_line), std::string::npos) << report;
    EXPECT_NE(report.find("Loaded objects:\n"), std::string::npos) << report;
  }
}

TEST_F(CrashCaptureTest, TwoThreadsCrashingTogetherWriteTwoDumps) {
  InstallReporter();
  ASSERT_EQ(Crash("threads"), SIGSEGV);

  const std::vector<std::string> dumps = DumpFiles();
  ASSERT_EQ(dumps.size(), 2u);
  std::vector<std::string> threads;
  // The two dumps may fall in the same second, so the counter is what tells their names apart; 0
  // and 1 must each be found.
  for (int counter = 0; counter < 2; ++counter) {
    const std::vector<std::string> names = NamesDuringRun(kProcessWidePrefix, counter);
    auto dump = std::find_if(dumps.begin(), dumps.end(), [&](const std::string& n) { return OneOf(n, names); });
    ASSERT_NE(dump, dumps.end()) << "no dump (" << counter << ")";
    const std::string report = ReadFileBytes(DumpPath(*dump));
    // Each report is whole: it ends with the loaded objects.
    EXPECT_NE(report.find("CrashHere"), std::string::npos) << report;
    EXPECT_NE(report.find("libc.so"), std::string::npos) << report;
    const size_t at = report.find("Thread: ");
    ASSERT_NE(at, std::string::npos) << report;
    // Keeps just the "Thread: " line, to show below that the reports describe two different
    // threads and not one thread twice.
    threads.push_back(report.substr(at, report.find('\n', at) - at));
  }
  EXPECT_NE(threads[0], threads[1]);

  ASSERT_TRUE(WaitUntil([&] { return ReporterRuns().size() == 2; }));
  WaitUntil([&] { return ReporterRuns()[0].size() == 2 && ReporterRuns()[1].size() == 2; });
  std::vector<std::string> reported;
  for (const auto& run : ReporterRuns()) {
    ASSERT_EQ(run.size(), 2u);
    EXPECT_EQ(run[1], "-brelpath:" + program_);
    reported.push_back(run[0]);
  }
  // Either thread's reporter may finish first, so the order is fixed before comparing with the
  // sorted dump names.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{"-dumppath:" + DumpPath(dumps[0]), "-dumppath:" + DumpPath(dumps[1])}));
}

TEST_F(CrashCaptureTest, WithoutAReporterNothingIsStarted) {
  struct Case {
    const char* name;
    bool reporter_is_folder;
  };
  // The order matters: the folder made in the second pass stays in the instance directory, so the
  // missing case has to come first.
  for (const Case& c : {Case{"missing", false}, Case{"a folder", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.File(kDumpFolderName));
    if (c.reporter_is_folder) fs::create_directory(dir_.File(kCrashReporterName));
    ASSERT_EQ(Crash("segv"), SIGSEGV);
    ASSERT_EQ(DumpFiles().size(), 1u);
    // Anything the crashed process started would now be our child.
    errno = 0;
    // A result of 0 would mean that a child is still running, and a positive one that a child had
    // ended; only -1 with ECHILD shows that there was none.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
}  // namespace strova
