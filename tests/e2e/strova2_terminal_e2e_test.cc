// strova2 on a terminal (a pseudo-terminal): the progress bar of a download,
// and the shell's prompt with Tab completion of remote names and history.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e/program_run.h"
#include "tests/e2e/service_process.h"
#include "tests/e2e/transfer_fixture.h"

namespace strova::e2e {
namespace {

// strova2 run on a pseudo-terminal of its own, as a person runs it.
class Terminal {
 public:
  // Both lists are copied because execve takes arrays of writable char pointers closed by a null.
  // The arrays point into the copies, so these must stay unchanged until the exec. All this is
  // built before the fork, leaving the child only chdir, execve and _exit.
  Terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& cwd) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = env;
    std::vector<char*> envp;
    for (std::string& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 160;
    // The child gets the new terminal as its stdin, stdout and stderr; the parent keeps the other
    // end in m_fd. The fixed size of 40 by 160 keeps the output independent of the terminal the
    // tests run in.
    m_pid = forkpty(&m_fd, nullptr, nullptr, &size);
    if (m_pid == 0) {
      // A failure here happens after the fork, so started() is still true; it shows up as exit
      // code 127 from Wait.
      if (chdir(cwd.c_str()) != 0) _exit(127);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Terminal() {
    // Once Wait has reaped the child its pid may belong to another process, so only an unreaped
    // child is killed.
    if (m_pid > 0 && !m_bExited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0) close(m_fd);
  }

  bool started() const { return m_pid > 0; }
  void Type(const std::string& keys) { ASSERT_EQ(write(m_fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Reads until `needle` has appeared after *from (then *from moves past it)
  // or the timeout passes.
  bool WaitFor(const std::string& needle, int timeout_ms = 15000) {
    // One deadline covers all the reads. The search runs over the collected output from m_nSeen
    // on, so a needle split between two reads is still found.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const size_t at = m_output.find(needle, m_nSeen);
      if (at != std::string::npos) {
        // Moving past the match means that waiting twice for the same prompt needs two prompts.
        m_nSeen = at + needle.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      // ReadSome also fails when the terminal has closed, so a program that exits early ends the
      // wait before the timeout.
      if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
    }
  }

  // Waits for the exit (reading what is left); the exit code, -1 otherwise.
  int Wait(int timeout_ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_bExited = true;
        // Output can still sit in the terminal after the exit; it is collected until 50 ms pass
        // without any or reading fails.
        while (ReadSome(50)) {
        }
        // Death by a signal gives -1, just like a timeout. After a timeout m_bExited stays false,
        // so the destructor kills the child.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      // Besides pausing the loop, this empties the terminal, so a child that prints a lot does not
      // block on a full buffer.
      ReadSome(20);
    }
    return -1;
  }

  const std::string& output() const { return m_output; }

  // The terminal's echo as the program last set it.
  bool EchoIsOn() const {
    termios t{};
    return tcgetattr(m_fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }

 private:
  // Appends at most one buffer to m_output. False covers a timeout, a failed poll, the end of the
  // output and a read error alike.
  bool ReadSome(int timeout_ms) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(m_fd, buf, sizeof buf);
    if (n <= 0) return false;
    m_output.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t m_pid = -1;
  int m_fd = -1;
  bool m_bExited = false;
  std::string m_output;
  // Offset into m_output up to which WaitFor has matched; it never moves back.
  size_t m_nSeen = 0;
};

class Strova2TerminalTest : public TransferTest {
 protected:
  void SetUp() override {
    CreateServer(Options());
    AddMember(1, "ann", "pw");
    Grant(1, "/", "D");
    Launch();
    // The client's directory lies inside the server's instance directory, apart from the files the
    // server offers.
    m_strLocal = m_server->instance().Path("local");
    std::filesystem::create_directories(m_strLocal);
  }

  // This is the child's whole environment; nothing is inherited from the test program. The name
  // and password must match the member added in SetUp, and HOME decides where the history test
  // finds its file.
  std::vector<std::string> Env() const {
    return {"HOME=" + m_strLocal, "TERM=xterm", "STROVA2_PORT=" + std::to_string(m_server->port()),
            "STROVA2_USER=ann", "STROVA2_PASSWORD=pw",
            "STROVA2_KEY_VALUE=" + m_server->cipher_key_value()};
  }
  // The program path comes first because Terminal executes argv[0]; --plain goes ahead of the
  // subcommand.
  std::vector<std::string> Args(std::vector<std::string> rest) const {
    std::vector<std::string> args = {Strova2Path()};
    if (plain()) args.push_back("--plain");
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }

  std::string m_strLocal;
};

TEST_P(Strova2TerminalTest, DownloadAndUploadDrawTheProgressBar) {
  // 3 << 20 is 3145728 bytes, exactly the "3.0 MiB" expected in the bar.
  WriteFile("big.bin", Pattern(3 << 20, 1));
  {
    Terminal terminal(Args({"get", "big.bin"}), Env(), m_strLocal);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.WaitFor("100% 3.0 MiB of 3.0 MiB")) << terminal.output();
    EXPECT_EQ(terminal.Wait(), 0) << terminal.output();
    EXPECT_NE(terminal.output().find("big.bin ["), std::string::npos) << terminal.output();
  }
  // Checked before the upload, which sends this downloaded copy back under another name.
  EXPECT_EQ(ReadWholeFile(m_strLocal + "/big.bin"), Pattern(3 << 20, 1));
  {
    Terminal terminal(Args({"put", "big.bin", "copy.bin"}), Env(), m_strLocal);
    ASSERT_TRUE(terminal.WaitFor("100% 3.0 MiB of 3.0 MiB")) << terminal.output();
    EXPECT_EQ(terminal.Wait(), 0) << terminal.output();
  }
  EXPECT_EQ(ReadFile("copy.bin"), Pattern(3 << 20, 1));
  {
    // --quiet: no bar on the terminal either.
    Terminal terminal(Args({"--quiet", "get", "big.bin", "q.bin"}), Env(), m_strLocal);
    EXPECT_EQ(terminal.Wait(), 0) << terminal.output();
    // Wait has collected the output up to the exit, so this covers the whole run and not just its
    // start.
    EXPECT_EQ(terminal.output().find("%"), std::string::npos) << terminal.output();
  }
}

TEST_P(Strova2TerminalTest, ShellCompletesRemoteNamesAndKeepsHistory) {
  MakeDir("Documents/Reports");
  WriteFile("Documents/Reports/summary-2024.txt", "s");
  WriteFile("Documents/notes.txt", "n");
  Terminal terminal(Args({"shell"}), Env(), m_strLocal);
  ASSERT_TRUE(terminal.WaitFor("strova2:/> ")) << terminal.output();
  // A directory completes with its "/" and no blank, so the next Tab goes on.
  terminal.Type("cd Docu\t");
  // Only the completed rest is awaited: "Docu" was typed, so "ments/" has to come from the
  // completion.
  ASSERT_TRUE(terminal.WaitFor("ments/")) << terminal.output();
  terminal.Type("Rep\t\n");
  // The prompt shows the path in lower case although the directories were made with capitals.
  ASSERT_TRUE(terminal.WaitFor("strova2:/documents/reports> ")) << terminal.output();
  terminal.Type("get summ\t\n");
  ASSERT_TRUE(terminal.WaitFor("strova2:/documents/reports> ")) << terminal.output();
  terminal.Type("pwd\n");
  // The line end tells the output of pwd from a prompt, where "> " follows the path. The terminal
  // turns "\n" into "\r\n".
  ASSERT_TRUE(terminal.WaitFor("/documents/reports\r\n")) << terminal.output();
  terminal.Type("quit\n");
  EXPECT_EQ(terminal.Wait(), 0) << terminal.output();
  // Only "summ" was typed, so the full local name shows that the completed name reached the
  // command.
  EXPECT_EQ(ReadWholeFile(m_strLocal + "/summary-2024.txt"), "s");
  const std::string history = ReadWholeFile(m_strLocal + "/.strova2_history");
  EXPECT_NE(history.find("pwd"), std::string::npos) << history;
}

// Without a password in the environment the prompt names who logs in where.
TEST_P(Strova2TerminalTest, PasswordPromptNamesMemberAndHost) {
  std::vector<std::string> env;
  for (const std::string& e : Env()) {
    if (!e.starts_with("STROVA2_PASSWORD=")) env.push_back(e);
  }
  Terminal terminal(Args({"pwd"}), env, m_strLocal);
  ASSERT_TRUE(terminal.WaitFor("Password for ann at 127.0.0.1: ")) << terminal.output();
  // An answer typed as soon as the prompt shows is neither echoed nor lost.
  EXPECT_FALSE(terminal.EchoIsOn());
  terminal.Type("pw\n");
  ASSERT_TRUE(terminal.WaitFor("/\r\n")) << terminal.output();
  EXPECT_EQ(terminal.Wait(), 0) << terminal.output();
  EXPECT_EQ(terminal.output().find("pw\r\n"), std::string::npos) << terminal.output();
}

// Ctrl-C at the prompt drops the line; during a download it stops the
// download, keeps its part under the temporary name and leaves the shell and
// its connection ready for the next command.
TEST_P(Strova2TerminalTest, CtrlCStopsTheCommandNotTheShell) {
  const std::string file = Pattern(96 << 20, 7);
  WriteFile("big.bin", file);
  const std::string target = m_strLocal + "/big.bin";
  const std::string partial = m_strLocal + "/.big.bin.strova2-part";
  Terminal terminal(Args({"shell"}), Env(), m_strLocal);
  ASSERT_TRUE(terminal.WaitFor("strova2:/> ")) << terminal.output();
  terminal.Type("half typed");
  ASSERT_TRUE(terminal.WaitFor("half typed")) << terminal.output();  // the editor has it
  terminal.Type("\x03");
  ASSERT_TRUE(terminal.WaitFor("strova2:/> ")) << terminal.output();
  terminal.Type("pwd\n");
  ASSERT_TRUE(terminal.WaitFor("\r\n/\r\n")) << terminal.output();
  ASSERT_TRUE(terminal.WaitFor("strova2:/> ")) << terminal.output();

  // The download may finish before the key arrives: then it is tried again.
  bool cut = false;
  for (int attempt = 0; attempt < 5 && !cut; ++attempt) {
    std::filesystem::remove(target);
    std::filesystem::remove(partial);
    terminal.Type("get big.bin\n");
    ASSERT_TRUE(terminal.WaitFor("big.bin [")) << terminal.output();
    terminal.Type("\x03");
    ASSERT_TRUE(terminal.WaitFor("strova2:/> ", 60000)) << terminal.output();
    cut = !std::filesystem::exists(target) && std::filesystem::exists(partial);
  }
  ASSERT_TRUE(cut) << "the download was never caught in the middle";
  EXPECT_NE(terminal.output().find("interrupted"), std::string::npos) << terminal.output();
  EXPECT_LT(std::filesystem::file_size(partial), file.size());
  terminal.Type("get --resume big.bin\n");
  ASSERT_TRUE(terminal.WaitFor("strova2:/> ", 60000)) << terminal.output();
  terminal.Type("quit\n");
  EXPECT_EQ(terminal.Wait(), 0) << terminal.output();
  EXPECT_TRUE(ReadWholeFile(target) == file) << terminal.output();
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_NE(ReadWholeFile(m_strLocal + "/.strova2_history").find("resume"),
            std::string::npos);
}

// Each test runs once per Path value; plain() decides whether Args adds --plain.
INSTANTIATE_TEST_SUITE_P(Paths, Strova2TerminalTest,
                         ::testing::Values(Path{false, false}, Path{true, true}), PathName);

}  // namespace
}  // namespace strova::e2e
