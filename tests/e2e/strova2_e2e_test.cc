// The strova2 program run as a person or a script runs it, against the real
// strova2d over both data paths in both modes: every subcommand and its
// effect on the tree, the exit codes, the download's temporary name and
// --resume, --instance, and the shell reading a script.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "tests/e2e/free_port.h"
#include "tests/e2e/program_run.h"
#include "tests/e2e/transfer_fixture.h"

namespace strova::e2e {
namespace {

namespace fs = std::filesystem;

class Strova2Test : public TransferTest {
 protected:
  void SetUp() override {
    CreateServer(Options());
    AddMember(1, "ann", "pw");
    Grant(1, "/", "D");
    AddMember(2, "rita", "pw");
    Grant(2, "/", "R");
    Launch();
    m_strLocal = m_server->instance().Path("local");
    fs::create_directories(m_strLocal);
  }

  // The environment that names the server and logs in as ann.
  std::vector<std::string> LoginEnv() const {
    return {"STROVA2_HOST=127.0.0.1", "STROVA2_PORT=" + std::to_string(m_server->port()),
            "STROVA2_USER=ann", "STROVA2_PASSWORD=pw",
            "STROVA2_KEY_VALUE=" + m_server->cipher_key_value(), "STROVA2_INSTANCE"};
  }

  // strova2 with `args` (plus --plain in plain mode), run in the local
  // directory with LoginEnv() and then `env` on top.
  ProgramResult Strova2(std::vector<std::string> args, const std::vector<std::string>& env = {},
                        const std::string& stdin_text = "") {
    ProgramRun run;
    run.args = {Strova2Path()};
    if (plain()) run.args.push_back("--plain");
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.env = LoginEnv();
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.stdin_text = stdin_text;
    run.cwd = m_strLocal;
    return RunProgram(run, m_server->instance().dir());
  }

  std::string LocalPath(const std::string& name) const { return m_strLocal + "/" + name; }
  void WriteLocal(const std::string& name, const std::string& bytes) const {
    std::ofstream(LocalPath(name), std::ios::binary) << bytes;
  }
  std::string ReadLocal(const std::string& name) const {
    std::ifstream in(LocalPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string m_strLocal;
};

#define EXPECT_RUN(result, code) \
  EXPECT_EQ((result).exit_code, code) << "stdout: " << (result).out << "\nstderr: " << (result).err

TEST_P(Strova2Test, EverySubcommandChangesTheTreeAsNamed) {
  const std::string a = Pattern(300000, 1);
  const std::string b = Pattern(1000, 2);
  WriteLocal("a.bin", a);
  WriteLocal("b.bin", b);

  EXPECT_RUN(Strova2({"put", "a.bin"}), 0);
  EXPECT_EQ(ReadFile("a.bin"), a);
  EXPECT_RUN(Strova2({"mkdir", "docs/deep/er", "other"}), 0);
  EXPECT_TRUE(fs::is_directory(HomePath("docs/deep/er")));
  EXPECT_TRUE(fs::is_directory(HomePath("other")));
  EXPECT_RUN(Strova2({"put", "a.bin", "docs/"}), 0);
  EXPECT_RUN(Strova2({"append", "b.bin", "docs/a.bin"}), 0);
  EXPECT_EQ(ReadFile("docs/a.bin"), a + b);

  ProgramResult ls = Strova2({"ls", "/"});
  EXPECT_RUN(ls, 0);
  EXPECT_TRUE(std::regex_search(ls.out, std::regex("(^|\n)-rwx------ 1 ftp ftp 300000 [A-Z][a-z]{2} "
                                                   "[0-9]{2} [0-9]{4}( [0-9]{2}:[0-9]{2})? a\\.bin\n")))
      << ls.out;
  EXPECT_TRUE(std::regex_search(ls.out, std::regex("(^|\n)drwx------ 1 ftp ftp +0 .* docs\n")))
      << ls.out;
  ProgramResult names = Strova2({"ls", "--names", "/docs"});
  EXPECT_RUN(names, 0);
  EXPECT_EQ(names.out, "a.bin\ndeep/\n");
  ProgramResult raw = Strova2({"ls", "--raw", "docs"});
  EXPECT_RUN(raw, 0);
  EXPECT_NE(raw.out.find("drwx------ s 1 ftp ftp              0 "), std::string::npos) << raw.out;

  EXPECT_RUN(Strova2({"get", "docs/a.bin", "copy.bin"}), 0);
  EXPECT_EQ(ReadLocal("copy.bin"), a + b);
  EXPECT_FALSE(fs::exists(LocalPath(".copy.bin.strova2-part")));
  fs::create_directories(LocalPath("into"));
  EXPECT_RUN(Strova2({"get", "/docs/a.bin", "into"}), 0);
  EXPECT_EQ(ReadLocal("into/a.bin"), a + b);
  ProgramResult to_stdout = Strova2({"get", "a.bin", "-"});
  EXPECT_RUN(to_stdout, 0);
  EXPECT_TRUE(to_stdout.out == a) << to_stdout.out.size() << " bytes on stdout";

  EXPECT_RUN(Strova2({"mv", "a.bin", "docs/deep/moved.bin"}), 0);
  EXPECT_FALSE(fs::exists(HomePath("a.bin")));
  EXPECT_EQ(ReadFile("docs/deep/moved.bin"), a);
  EXPECT_RUN(Strova2({"mv", "other", "Other Name"}), 0);
  EXPECT_TRUE(fs::is_directory(HomePath("Other Name")));

  ProgramResult pwd = Strova2({"pwd"});
  EXPECT_RUN(pwd, 0);
  EXPECT_EQ(pwd.out, "/\n");
  ProgramResult disk = Strova2({"disk"});
  EXPECT_RUN(disk, 0);
  EXPECT_TRUE(std::regex_match(disk.out, std::regex("[0-9.]+ [KMGTPE]?i?B free of [0-9.]+ [KMGTPE]?i?B "
                                                    "\\([0-9]+% free\\)\n")))
      << disk.out;
  ProgramResult bytes = Strova2({"disk", "--bytes"});
  EXPECT_RUN(bytes, 0);
  EXPECT_TRUE(std::regex_match(bytes.out, std::regex("[0-9]+ [1-9][0-9]*\n"))) << bytes.out;

  EXPECT_RUN(Strova2({"rm", "docs/deep/moved.bin"}), 0);
  EXPECT_FALSE(fs::exists(HomePath("docs/deep/moved.bin")));
  EXPECT_RUN(Strova2({"rmdir", "docs/deep/er", "Other Name"}), 0);
  EXPECT_FALSE(fs::exists(HomePath("docs/deep/er")));
  EXPECT_RUN(Strova2({"rmtree", "docs"}), 0);
  EXPECT_FALSE(fs::exists(HomePath("docs")));
}

// One command line and what it must end with.
struct ExitCase {
  std::vector<std::string> args;
  std::vector<std::string> env;
  int code;
  std::string stderr_has;
};

TEST_P(Strova2Test, ExitCodesTellWhatWentWrong) {
  WriteFile("a.txt", "abc");
  MakeDir("full/sub");
  const std::string closed = std::to_string(FindFreePort());
  const ExitCase cases[] = {
      {{}, {}, 1, "subcommand is required"},
      {{"frob", "x"}, {}, 1, "unknown subcommand \"frob\""},
      {{"ls", "a", "b"}, {}, 1, "not expected: b"},
      {{"ls", "--bogus"}, {}, 1, "--bogus"},
      {{"get"}, {}, 1, "REMOTE"},
      {{"--port", "99999", "ls"}, {}, 1, "port"},
      {{"ls"}, {"STROVA2_USER"}, 1, "member id"},
      {{"ls"}, {"STROVA2_PASSWORD"}, 1, "no password"},
      {{"ls"}, {"STROVA2_PASSWORD=wrong"}, 2, "530 Not logged in, user or password incorrect! (3)"},
      {{"ls"}, {"STROVA2_USER=nobody"}, 2, "530 Not logged in, user not found! (24)"},
      {{"--port", closed, "ls"}, {}, 2, "cannot connect"},
      {{"rm", "missing.txt"}, {}, 3, "550 File not found. (8)"},
      {{"get", "missing.txt"}, {}, 3, "550 File not found. (8)"},
      {{"ls", "/missing"}, {}, 3, "550 \"/missing\": Directory not found. (5)"},
      {{"rmdir", "full"}, {}, 3, "550 Directory not empty. (15)"},
      {{"mv", "missing", "x"}, {}, 3, "550 File/Directory not found. (17)"},
      {{"mv", "a.txt", "a.txt"}, {}, 3, "550 File exists. (20)"},
      {{"mkdir", "new"}, {"STROVA2_USER=rita"}, 3, "550 Can't create directory. Permission denied. (4)"},
      {{"put", "no-such-local"}, {}, 4, "no-such-local"},
      {{"get", "a.txt", "no/such/dir/a.txt"}, {}, 4, "no/such/dir"},
  };
  for (const ExitCase& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const ProgramResult r = Strova2(c.args, c.env);
    EXPECT_RUN(r, c.code);
    EXPECT_NE(r.err.find(c.stderr_has), std::string::npos) << r.err;
  }
  // A refused download leaves nothing behind.
  EXPECT_FALSE(fs::exists(LocalPath("missing.txt")));
  EXPECT_FALSE(fs::exists(LocalPath(".missing.txt.strova2-part")));
  EXPECT_TRUE(fs::is_directory(HomePath("full/sub")));
}

// A folder as the target of put takes the file inside it; a file as the
// argument of ls lists that file's line alone.
TEST_P(Strova2Test, PutIntoAFolderAndListOneFile) {
  MakeDir("Team/Sub Folder");
  WriteLocal("a.txt", "abc");
  EXPECT_RUN(Strova2({"put", "a.txt", "/Team"}), 0);
  EXPECT_EQ(ReadFile("Team/a.txt"), "abc");
  EXPECT_RUN(Strova2({"put", "a.txt", "Team/Sub Folder"}), 0);
  EXPECT_EQ(ReadFile("Team/Sub Folder/a.txt"), "abc");
  // A name that is no folder is still the file's new name.
  EXPECT_RUN(Strova2({"put", "a.txt", "/Team/b.txt"}), 0);
  EXPECT_EQ(ReadFile("Team/b.txt"), "abc");

  const ProgramResult one = Strova2({"ls", "/Team/a.txt"});
  EXPECT_RUN(one, 0);
  EXPECT_TRUE(std::regex_match(one.out, std::regex("-rwx------ 1 ftp ftp 3 .* a\\.txt\n")))
      << one.out;
  const ProgramResult name = Strova2({"ls", "--names", "Team/b.txt"});
  EXPECT_RUN(name, 0);
  EXPECT_EQ(name.out, "b.txt\n");
  EXPECT_RUN(Strova2({"ls", "/Team/none.txt"}), 3);
}

// -v shows the command dialogue on stderr, the password masked; --version.
TEST_P(Strova2Test, VerboseShowsTheDialogueButNeverThePassword) {
  const ProgramResult run = Strova2({"-v", "pwd"});
  EXPECT_RUN(run, 0);
  EXPECT_EQ(run.out, "/\n");
  EXPECT_NE(run.err.find("<-- 220 "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--> USER ann\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--> PASS ****\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--> PWD\n<-- 257 "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("PASS pw"), std::string::npos) << run.err;
  const ProgramResult quiet = Strova2({"pwd"});
  EXPECT_EQ(quiet.err, "");
  const ProgramResult version = Strova2({"--version"});
  EXPECT_RUN(version, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("strova2 [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
}

TEST_P(Strova2Test, DownloadGoesToItsTemporaryNameAndResumesFromIt) {
  const std::string file = Pattern(200000, 3);
  WriteFile("f.bin", file);

  // Without --resume a stale temporary file is started afresh.
  WriteLocal(".f.bin.strova2-part", "stale bytes");
  WriteLocal("f.bin", "old");
  EXPECT_RUN(Strova2({"get", "f.bin"}), 0);
  EXPECT_TRUE(ReadLocal("f.bin") == file);
  EXPECT_FALSE(fs::exists(LocalPath(".f.bin.strova2-part")));

  // --resume keeps what is there and asks only for the rest: the kept
  // bytes differ from the file's, so a fresh download would show.
  const std::string kept(1000, 'X');
  WriteLocal(".r.bin.strova2-part", kept);
  EXPECT_RUN(Strova2({"get", "--resume", "f.bin", "r.bin"}), 0);
  EXPECT_TRUE(ReadLocal("r.bin") == kept + file.substr(kept.size()));
  EXPECT_FALSE(fs::exists(LocalPath(".r.bin.strova2-part")));

  // Nothing to resume from: the whole file.
  EXPECT_RUN(Strova2({"get", "--resume", "f.bin", "n.bin"}), 0);
  EXPECT_TRUE(ReadLocal("n.bin") == file);

  // A temporary file that already holds everything is only renamed.
  WriteLocal(".w.bin.strova2-part", file);
  EXPECT_RUN(Strova2({"get", "--resume", "f.bin", "w.bin"}), 0);
  EXPECT_TRUE(ReadLocal("w.bin") == file);
}

// A FIFO (or a device such as /dev/null) is written into, not replaced by a
// plain file; a directory inside the target folder is refused, not replaced.
TEST_P(Strova2Test, DownloadIntoAFifoWritesIntoIt) {
  const std::string file = Pattern(300000, 5);
  WriteFile("f.bin", file);
  const std::string fifo = LocalPath("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Read without blocking, so that the test ends even when no writer comes.
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<bool> done{false};
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        received.append(buf, static_cast<size_t>(n));
      } else if (n == 0 && done.load()) {
        break;  // the client has exited and everything it wrote is read
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  const ProgramResult run = Strova2({"get", "f.bin", "pipe"});
  done = true;
  reader.join();
  close(fd);
  EXPECT_RUN(run, 0);
  EXPECT_TRUE(received == file) << received.size() << " bytes";
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(fs::exists(LocalPath(".pipe.strova2-part")));
  EXPECT_RUN(Strova2({"get", "--resume", "f.bin", "pipe"}), 1);

  fs::create_directories(LocalPath("dir/f.bin"));
  EXPECT_RUN(Strova2({"get", "f.bin", "dir"}), 4);
  EXPECT_TRUE(fs::is_directory(LocalPath("dir/f.bin")));
}

TEST_P(Strova2Test, InstanceGivesPortKeyAndMode) {
  WriteFile("a.txt", "abc");
  const std::string dir = m_server->instance().dir();
  const std::vector<std::string> bare = {"STROVA2_PORT", "STROVA2_KEY_VALUE"};
  ProgramRun run;
  run.args = {Strova2Path(), "--instance", dir, "ls", "--names"};
  run.env = LoginEnv();
  run.env.insert(run.env.end(), bare.begin(), bare.end());
  const ProgramResult by_option = RunProgram(run, dir);
  EXPECT_RUN(by_option, 0);
  EXPECT_NE(by_option.out.find("a.txt\n"), std::string::npos) << by_option.out;

  run.args = {Strova2Path(), "get", "a.txt", m_server->instance().Path("got.txt")};
  run.env.push_back("STROVA2_INSTANCE=" + dir);
  EXPECT_RUN(RunProgram(run, dir), 0);
  EXPECT_EQ(ReadWholeFile(m_server->instance().Path("got.txt")), "abc");

  run.args = {Strova2Path(), "--instance", dir + "/missing", "ls"};
  const ProgramResult missing = RunProgram(run, dir);
  EXPECT_RUN(missing, 1);
  EXPECT_NE(missing.err.find("registry.reg"), std::string::npos) << missing.err;
}

TEST_P(Strova2Test, ShellRunsAScriptFromStandardInput) {
  WriteLocal("a.bin", Pattern(5000, 4));
  const ProgramResult ok = Strova2({"shell"}, {},
                                   "mkdir \"s t\"\ncd 's t'\nput a.bin\npwd   \nls --names\n"
                                   "get a.bin back.bin\n\n  \ncd ..\nmv 's t' u\n"
                                   "raw   CWD /u  \npwd\n quit \npwd\n");
  EXPECT_RUN(ok, 0);
  // Blank lines do nothing, "raw" sends the rest of its line, "quit" ends.
  EXPECT_EQ(ok.out, "/s t\na.bin\n250 \"/u\": is current directory.\n/u\n");
  EXPECT_EQ(ReadFile("u/a.bin"), Pattern(5000, 4));
  EXPECT_EQ(ReadLocal("back.bin"), Pattern(5000, 4));

  // The shell goes on after a refused command and exits with its code.
  const ProgramResult failed = Strova2({"shell"}, {}, "rm nothing\nfrobnicate\npwd\n");
  EXPECT_RUN(failed, 1);
  EXPECT_EQ(failed.out, "/\n");
  EXPECT_NE(failed.err.find("550 File not found. (8)"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("unknown command"), std::string::npos) << failed.err;
  const ProgramResult refused = Strova2({"shell"}, {}, "pwd\nrm nothing\n");
  EXPECT_RUN(refused, 3);
}

// get and put of several names, wildcards, folder trees and standard input.
TEST_P(Strova2Test, ManyFilesWildcardsAndTrees) {
  MakeDir("docs/sub");
  WriteFile("docs/a.txt", "a");
  WriteFile("docs/B.TXT", "b");
  WriteFile("docs/c.bin", "c");
  WriteFile("docs/sub/d.txt", "d");

  const ProgramResult glob = Strova2({"get", "docs/*.txt"});
  EXPECT_RUN(glob, 0);
  EXPECT_EQ(ReadLocal("a.txt"), "a");
  EXPECT_EQ(ReadLocal("B.TXT"), "b");
  EXPECT_FALSE(fs::exists(LocalPath("c.bin")));
  EXPECT_NE(glob.err.find("2 files, 2 B"), std::string::npos) << glob.err;
  fs::create_directories(LocalPath("into"));
  EXPECT_RUN(Strova2({"get", "docs/a.txt", "/docs/c.bin", "into"}), 0);
  EXPECT_EQ(ReadLocal("into/c.bin"), "c");
  EXPECT_EQ(ReadLocal("into/a.txt"), "a");
  const ProgramResult tree = Strova2({"get", "-r", "docs", "into"});
  EXPECT_RUN(tree, 0);
  EXPECT_EQ(ReadLocal("into/docs/sub/d.txt"), "d");
  EXPECT_EQ(ReadLocal("into/docs/B.TXT"), "b");
  EXPECT_NE(tree.err.find("4 files"), std::string::npos) << tree.err;

  fs::create_directories(LocalPath("up/deeper"));
  WriteLocal("up/one.txt", "1");
  WriteLocal("up/deeper/two.txt", "22");
  EXPECT_RUN(Strova2({"put", "-r", "up", "/docs"}), 0);
  EXPECT_EQ(ReadFile("docs/up/one.txt"), "1");
  EXPECT_EQ(ReadFile("docs/up/deeper/two.txt"), "22");
  EXPECT_RUN(Strova2({"put", "-r", "up"}), 0);  // into the current folder, and again
  EXPECT_RUN(Strova2({"put", "-r", "up/"}), 0);
  EXPECT_EQ(ReadFile("up/deeper/two.txt"), "22");
  EXPECT_RUN(Strova2({"put", "up/one.txt", "up/deeper/two.txt", "docs/sub"}), 0);
  EXPECT_EQ(ReadFile("docs/sub/one.txt"), "1");
  EXPECT_EQ(ReadFile("docs/sub/two.txt"), "22");
  EXPECT_RUN(Strova2({"put", "-", "docs/in.txt"}, {}, "from stdin\n"), 0);
  EXPECT_EQ(ReadFile("docs/in.txt"), "from stdin\n");
  EXPECT_RUN(Strova2({"append", "-", "docs/in.txt"}, {}, "more"), 0);
  EXPECT_EQ(ReadFile("docs/in.txt"), "from stdin\nmore");

  const ProgramResult shell = Strova2({"shell"}, {},
                                      "lcd up\nmkdir m\ncd m\nmput *.txt deeper\n"
                                      "lcd ../into\nmget /docs/*.BIN\n");
  EXPECT_RUN(shell, 0);
  EXPECT_EQ(ReadFile("m/one.txt"), "1");
  EXPECT_FALSE(fs::exists(HomePath("m/deeper")));  // a folder without -r
  EXPECT_EQ(ReadLocal("into/c.bin"), "c");
  EXPECT_NE(shell.err.find("deeper is a folder (put -r takes folders)"), std::string::npos)
      << shell.err;

  const ExitCase failures[] = {
      {{"get", "docs/*.zzz"}, {}, 3, "no remote name matches docs/*.zzz"},
      {{"get", "docs/a.txt", "docs/c.bin", "nofolder"}, {}, 4, "nofolder"},
      {{"put", "-"}, {}, 1, "name the remote file"},
      {{"get", "docs/*.txt", "missing.x", "into"}, {}, 3, "550 File not found. (8)"},
  };
  for (const ExitCase& c : failures) {
    SCOPED_TRACE(c.args[1]);
    const ProgramResult r = Strova2(c.args, c.env);
    EXPECT_RUN(r, c.code);
    EXPECT_NE(r.err.find(c.stderr_has), std::string::npos) << r.err;
  }
  // A failed name does not stop the others.
  EXPECT_EQ(ReadLocal("into/B.TXT"), "b");
}

// lcd, lpwd, lls and !COMMAND act on the local side; get and put follow lcd.
TEST_P(Strova2Test, ShellRunsLocalCommands) {
  WriteFile("r.txt", "remote");
  fs::create_directories(LocalPath("sub dir"));
  WriteLocal("sub dir/l.txt", "local");
  const ProgramResult run = Strova2({"shell"}, {"HOME=" + LocalPath("sub dir")},
                                    "lpwd\nlcd 'sub dir'\nlpwd\nget r.txt\nput l.txt\n"
                                    "!echo made > 'm.txt'; echo ran\n  ! test -f m.txt\n"
                                    "lls\nlcd ..\nlcd\nlpwd\n");
  EXPECT_RUN(run, 0);
  const std::string sub = fs::canonical(LocalPath("sub dir")).string();
  EXPECT_EQ(run.out, fs::canonical(m_strLocal).string() + "\n" + sub +
                         "\nran\nl.txt\nm.txt\nr.txt\n" + sub + "\n");
  EXPECT_EQ(ReadLocal("sub dir/r.txt"), "remote");
  EXPECT_EQ(ReadFile("l.txt"), "local");

  const ProgramResult failed = Strova2({"shell"}, {}, "lcd /no/such/dir\n!false\nlpwd\n");
  EXPECT_RUN(failed, 4);
  EXPECT_NE(failed.err.find("lcd /no/such/dir: No such file or directory"), std::string::npos)
      << failed.err;
}

// The bash completion script, asked as bash asks it: the words so far and
// the one being completed.
TEST_P(Strova2Test, BashCompletionOffersCommandsOptionsAndRemoteNames) {
  MakeDir("docs/deep");
  WriteFile("docs/a.txt", "a");
  WriteFile("dots.txt", "d");
  auto complete = [this](const std::string& words, const std::vector<std::string>& env) {
    ProgramRun run;
    run.args = {"/bin/bash", "-c",
                "source '" STROVA_SOURCE_DIR "/client/strova2.bash-completion'\n"
                "COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                "_strova2; printf '%s\\n' \"${COMPREPLY[@]}\" | sort"};
    run.env = LoginEnv();
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.cwd = m_strLocal;
    return RunProgram(run, m_server->instance().dir());
  };
  const std::string program = "'" + Strova2Path() + "'" + (plain() ? " --plain" : "");
  EXPECT_EQ(complete(program + " rm", {}).out, "rm\nrmdir\nrmtree\n");
  EXPECT_EQ(complete(program + " ls --r", {}).out, "--raw\n");
  EXPECT_EQ(complete(program + " ls do", {}).out, "docs/\ndots.txt\n");
  EXPECT_EQ(complete(program + " get docs/", {}).out, "docs/a.txt\ndocs/deep/\n");
  // Without a password in the environment it never asks: no remote names.
  EXPECT_EQ(complete(program + " ls do", {"STROVA2_PASSWORD"}).out, "\n");

  // Names with blanks and other characters the shell reads come escaped, as
  // typed (escaped or quoted) or not; local names too.
  MakeDir("\xC3\xBC docs");
  WriteFile("\xC3\xBC docs/a b&c.txt", "x");
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"};
  EXPECT_EQ(complete(program + " get /\xC3\xBC", utf8).out, "/\xC3\xBC\\ docs/\n");
  EXPECT_EQ(complete(program + " get '/\xC3\xBC\\ docs/a'", utf8).out,
            "/\xC3\xBC\\ docs/a\\ b\\&c.txt\n");
  EXPECT_EQ(complete(program + " get \"'/\xC3\xBC docs/a'\"", utf8).out,
            "/\xC3\xBC\\ docs/a\\ b\\&c.txt\n");
  std::ofstream(LocalPath("my file.txt")) << "m";
  EXPECT_EQ(complete(program + " put my", utf8).out, "my\\ file.txt\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, Strova2Test, ::testing::ValuesIn(kAllPaths), PathName);

// A download cut off in the middle (the program killed) leaves the target
// as it was and its bytes under the temporary name, from which --resume
// finishes it.
class Strova2InterruptTest : public Strova2Test {};

TEST_P(Strova2InterruptTest, KilledDownloadNeverReplacesTheTarget) {
  const std::string file = Pattern(96 << 20, 5);
  WriteFile("big.bin", file);
  WriteLocal("big.bin", "old");
  const std::string partial = LocalPath(".big.bin.strova2-part");
  bool cut = false;
  for (int attempt = 0; attempt < 5 && !cut; ++attempt) {
    fs::remove(partial);
    ProgramRun run;
    run.args = {Strova2Path(), "get", "big.bin"};
    if (plain()) run.args.push_back("--plain");
    run.env = LoginEnv();
    run.cwd = m_strLocal;
    ChildProgram child;
    ASSERT_TRUE(child.Start(run, m_server->instance().dir()));
    // The size of the temporary file, 0 while there is none.
    auto partial_size = [&partial] {
      std::error_code ec;
      const uintmax_t size = fs::file_size(partial, ec);
      return ec ? 0 : size;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && partial_size() == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    child.Signal(SIGSTOP);
    const uintmax_t size = partial_size();
    cut = size > 0 && size < file.size();
    child.Signal(SIGKILL);
    ProgramResult ignored;
    child.Wait(10000, &ignored);
  }
  ASSERT_TRUE(cut) << "the download was never caught in the middle";
  EXPECT_EQ(ReadLocal("big.bin"), "old");
  EXPECT_RUN(Strova2({"get", "--resume", "big.bin"}), 0);
  EXPECT_TRUE(ReadLocal("big.bin") == file);
  EXPECT_FALSE(fs::exists(partial));
}

INSTANTIATE_TEST_SUITE_P(Paths, Strova2InterruptTest,
                         ::testing::Values(Path{false, false}, Path{true, true}), PathName);

}  // namespace
}  // namespace strova::e2e
