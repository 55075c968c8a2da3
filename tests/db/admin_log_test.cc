// `strova2-admin log`: the UTF-16LE hourly service log files printed as UTF-8,
// run as a program on files written as the service writes them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/service/test_support.h"

namespace strova {
namespace {

// Runs the admin program as a separate process on log files the tests write themselves, and
// compares its output, error text and exit code with what is expected. The fixture makes a log
// folder inside a temporary instance, and the tests fill it with UTF-16LE bytes through Append.
// One-shot cases go through Run, which waits for the program to end. The follow cases use
// AdminChild, which keeps the program running on a pipe while the test appends more lines, and
// then stops it by signal.
std::string AdminPath() {
  const char* bin = std::getenv("STROVA2D_BIN_DIR");
  return std::string(bin ? bin : ".") + "/admin/strova2-admin";
}

// The UTF-16LE byte order mark. The tests put it before an hourly file's first bytes and leave it
// out of later appends to the same file.
const std::string kBom = "\xFF\xFE";

// A running `strova2-admin log` with its standard output on a pipe.
class AdminChild {
 public:
  AdminChild(const std::vector<std::string>& args, const std::string& err_path) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const std::string admin = AdminPath();
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fds[1], 1);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      // Descriptor 1 now refers to the pipe's write end, so both original descriptors can go.
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(admin.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(admin.c_str(), argv.data());
      // Reached when execv fails. _exit ends the forked copy at once, so it runs no more of the
      // test program.
      _exit(127);
    }
    // The parent must drop its own write end, or read in Stop would not see end of file after the
    // child exits.
    close(fds[1]);
    m_fd = fds[0];
  }
  ~AdminChild() {
    if (m_pid > 0) {
      // Runs when a failed assertion left the test before Stop, so no follower outlives its test.
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    close(m_fd);
  }

  // Reads the output until it holds `text`; false when it does not within a
  // generous bound (the program is then stuck).
  bool WaitFor(const std::string& text) {
    // One deadline covers the whole call, however many partial reads arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_out.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p = {m_fd, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the deadline decides whether
      // to give up.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(m_fd, buf, sizeof buf);
      // End of file or a read error: the text can no longer arrive.
      if (n <= 0) return false;
      m_out.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // Sends `sig` and returns the exit status; the rest of the output is read.
  int Stop(int sig) {
    kill(m_pid, sig);
    char buf[4096];
    ssize_t n;
    while ((n = read(m_fd, buf, sizeof buf)) > 0) m_out.append(buf, static_cast<size_t>(n));
    int status = 0;
    // Reaped after the pipe is drained, since a child blocked on a full pipe could not exit.
    waitpid(m_pid, &status, 0);
    // Keeps the destructor from signalling a process id that is already reaped and may be reused.
    m_pid = -1;
    return status;
  }

  const std::string& out() const { return m_out; }

 private:
  pid_t m_pid = -1;
  int m_fd = -1;
  // Everything read so far. WaitFor searches it from the start, so text that arrived with an
  // earlier read matches at once.
  std::string m_out;
};

class AdminLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_strFolder = m_dir.File("Log_Brel_Strova2DServer");
    ASSERT_EQ(mkdir(m_strFolder.c_str(), 0700), 0);
  }

  std::string HourFile(const std::string& stamp) const {
    return m_strFolder + "/Brel_Strova2D_Log_" + stamp + ".txt";
  }

  // Appends raw bytes to the hourly file of `stamp` (YYYYMMDDHH).
  void Append(const std::string& stamp, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a running follower is waited on.
    std::ofstream(HourFile(stamp), std::ios::binary | std::ios::app) << bytes;
  }

  struct Result {
    int code;
    std::string out;
    std::string err;
  };

  Result Run(const std::vector<std::string>& args) const {
    // The command goes through a shell with plain single quotes, so arguments must not contain a
    // single quote.
    std::string cmd = "'" + AdminPath() + "' --instance '" + m_dir.path() + "' log";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >'" + m_dir.File("out") + "' 2>'" + m_dir.File("err") + "'";
    int status = std::system(cmd.c_str());
    // A code of -1 means the shell did not exit normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(m_dir.File("out")),
            ReadFileBytes(m_dir.File("err"))};
  }

  // Three hours written out of name order; the evening file stays in use past
  // midnight, as a file opened at 23:40 does.
  void WriteThreeHours() const {
    Append("2020031510", kBom + Utf16LeBytes("[10:40:00:7] (5) [INFO] Ünïcødé 中\r\n[10:59:59:999] (5) b\r\n"));
    Append("2020031423", kBom + Utf16LeBytes("[23:40:00:1] (4) evening\r\n[00:10:00:2] (4) past midnight\r\n"));
    // Mixes line ends on purpose: CRLF, a bare LF and a last line with none. All three are
    // expected to come out ending in LF.
    Append("2020031511", kBom + Utf16LeBytes("[11:00:00:0] (6) c\r\n[11:30:00:0] (6) d\n[11:45:00:0] (6) no end"));
  }

  TempDir m_dir;
  std::string m_strFolder;
};

constexpr char kAllThreeHours[] =
    "[23:40:00:1] (4) evening\n"
    "[00:10:00:2] (4) past midnight\n"
    "[10:40:00:7] (5) [INFO] Ünïcødé 中\n"
    "[10:59:59:999] (5) b\n"
    "[11:00:00:0] (6) c\n"
    "[11:30:00:0] (6) d\n"
    "[11:45:00:0] (6) no end\n";

TEST_F(AdminLogTest, PrintsHourlyFilesInTimeOrderAsUtf8) {
  WriteThreeHours();
  // Not an hourly file of the log: left out.
  Append("notes", Utf16LeBytes("[09:00:00:0] (1) other\r\n"));
  Result r = Run({});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kAllThreeHours);
  EXPECT_EQ(r.err, "");
}

TEST_F(AdminLogTest, SinceStartsAtTheFirstLineStampedAtOrAfterIt) {
  WriteThreeHours();
  struct Case {
    const char* since;
    size_t skipped_lines;
  };
  // The date comes from the file's stamp and moves on at midnight: 00:10:00 in file 2020031423
  // counts as 15 March, so "2020-03-15" skips just the 23:40 line. Milliseconds count too:
  // 10:59:59:999 is not before "10:59:59", so that case skips three lines, not four.
  const Case cases[] = {
      {"2020-03-14", 0},
      {"2020-03-14 23:40", 0},
      {"2020-03-14 23:40:01", 1},
      {"2020-03-15", 1},           // the line after midnight in the evening's file
      {"2020-03-15 00:10:01", 2},
      {"2020-03-15 10:59:59", 3},
      {"2020-03-15 11:00", 4},
      {"2020-03-15 11:45:00", 6},
      {"2020-03-16", 7},
      {"100000d", 0},
      {"1d", 7},  // all lines are years old
  };
  for (const Case& c : cases) {
    std::string expected = kAllThreeHours;
    // Each pass drops one line from the front, up to and including its newline.
    for (size_t i = 0; i < c.skipped_lines; ++i) expected.erase(0, expected.find('\n') + 1);
    Result r = Run({"--since", c.since});
    EXPECT_EQ(r.code, 0) << c.since << ": " << r.err;
    EXPECT_EQ(r.out, expected) << c.since;
  }
  for (const char* bad : {"yesterday", "2020-13-01", "2020-03-15 25:00", "5x"}) {
    Result r = Run({"--since", bad});
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_NE(r.err.find("--since"), std::string::npos) << bad << ": " << r.err;
  }
}

TEST_F(AdminLogTest, UnreadableFileIsNamedAndTheOthersPrinted) {
  WriteThreeHours();
  const std::string broken = HourFile("2020031512");
  // A directory under an hourly file's name can be opened but not read, which fails even for root,
  // unlike removed permissions.
  ASSERT_EQ(mkdir(broken.c_str(), 0700), 0);
  Result r = Run({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kAllThreeHours);
  EXPECT_NE(r.err.find(broken + ": Is a directory"), std::string::npos) << r.err;
}

TEST_F(AdminLogTest, NoLogFolderIsAClearFailure) {
  ASSERT_EQ(rmdir(m_strFolder.c_str()), 0);
  Result r = Run({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no service log: " + m_strFolder + ": No such file or directory"), std::string::npos)
      << r.err;
}

// The parameter is the signal that ends the follower.
class AdminLogFollowTest : public AdminLogTest, public ::testing::WithParamInterface<int> {};

TEST_P(AdminLogFollowTest, PrintsAppendedLinesAndTheNextHourUntilStopped) {
  Append("2020031510", kBom + Utf16LeBytes("[10:00:00:0] (1) one\r\n"));
  AdminChild child({"--instance", m_dir.path(), "log", "--follow"}, m_dir.File("err"));
  ASSERT_TRUE(child.WaitFor("one\n")) << child.out();
  // A line still being written waits for its end.
  Append("2020031510", Utf16LeBytes("[10:00:01:0] (1) two\r\n[10:00:02:0] (1) thr"));
  ASSERT_TRUE(child.WaitFor("two\n")) << child.out();
  // Completes the "thr" left without a line end above; the line must come out once, as "three
  // Ünïcødé".
  Append("2020031510", Utf16LeBytes("ee Ünïcødé\r\n[10:00:03:0] (1) four\r\n"));
  ASSERT_TRUE(child.WaitFor("four\n")) << child.out();
  Append("2020031511", kBom + Utf16LeBytes("[11:00:00:0] (2) five 中\r\n"));
  ASSERT_TRUE(child.WaitFor("five 中\n")) << child.out();
  Append("2020031511", Utf16LeBytes("[11:00:01:0] (2) six\r\n"));
  ASSERT_TRUE(child.WaitFor("six\n")) << child.out();

  int status = child.Stop(GetParam());
  // A normal exit shows that the program handled the signal instead of being killed by it.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Comparing the whole output also catches repeated lines, a printed byte order mark or a
  // fragment written too early, which the waits above would miss.
  EXPECT_EQ(child.out(),
            "[10:00:00:0] (1) one\n"
            "[10:00:01:0] (1) two\n"
            "[10:00:02:0] (1) three Ünïcødé\n"
            "[10:00:03:0] (1) four\n"
            "[11:00:00:0] (2) five 中\n"
            "[11:00:01:0] (2) six\n");
  EXPECT_EQ(ReadFileBytes(m_dir.File("err")), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, AdminLogFollowTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

}  // namespace
}  // namespace strova
