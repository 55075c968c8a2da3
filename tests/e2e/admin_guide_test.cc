// The administrator's guide (docs/GUIDE.md) run as written: its ```bash
// blocks in order as one script against a real strova2d on loopback, with
// the guide's paths and ports replaced by temporary ones, so that the guide
// cannot drift from what the programs do. Blocks marked "manual" are not
// run; "server" starts the service in the background; "postgres" runs on
// the test run's PostgreSQL server (skipped without one); blocks with
// "file=NAME" are written to that file for the commands after them. The
// README's client commands run the same way on the demo instance.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "db/db_logic.h"
#include "tests/db/db_test_util.h"
#include "tests/e2e/free_port.h"
#include "tests/e2e/program_run.h"
#include "tests/e2e/service_process.h"
#include "tests/support/temp_dir.h"

namespace strova::e2e {
namespace {

struct Block {
  std::string info;  // the words after the opening fence
  std::string text;
  int line = 0;      // of the opening fence
};

std::vector<Block> FencedBlocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  std::string line;
  Block* open = nullptr;
  for (int number = 1; std::getline(in, line); ++number) {
    if (open == nullptr && line.starts_with("```")) {
      blocks.push_back({line.substr(3), "", number});
      open = &blocks.back();
    } else if (open != nullptr && line == "```") {
      open = nullptr;
    } else if (open != nullptr) {
      open->text += line + "\n";
    }
  }
  return blocks;
}

bool HasWord(const std::string& info, const std::string& word) {
  std::istringstream words(info);
  std::string w;
  while (words >> w) {
    if (w == word) return true;
  }
  return false;
}

std::string FileName(const std::string& info) {
  const size_t at = info.find("file=");
  if (at == std::string::npos) return "";
  return info.substr(at + 5, info.find(' ', at) - at - 5);
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The bash lines that start a one-line server command in the background and
// wait until it accepts on `port` and has said it started (its control
// socket, which the guide's later blocks use, comes after the port); the
// script's EXIT trap stops it.
std::string StartInBackground(const std::string& command, uint16_t port) {
  return command + " >server.log 2>&1 &\nserver_pid=$!\n" +
         "for i in $(seq 300); do (exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
         ") 2>/dev/null && grep -q 'Service started.' server.log && break; kill -0 $server_pid; "
         "sleep 0.1; done\n";
}

constexpr char kScriptStart[] =
    "set -euo pipefail\n"
    "server_pid=\n"
    "trap 'if [ -n \"$server_pid\" ]; then kill -TERM \"$server_pid\"; wait \"$server_pid\" || "
    "true; fi' EXIT\n";

class AdminGuideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_strWork = m_work.path();
    m_nPort = FindFreePort();
    m_nPasv = FindFreePortRange(10);
    m_nMetrics = FindFreePort();
    ASSERT_NE(m_nPort, 0);
    ASSERT_NE(m_nMetrics, 0);
    ASSERT_NE(m_nPasv, 0);
    std::filesystem::create_directories(m_strWork + "/units");
    std::filesystem::create_symlink(getenv("STROVA2D_BIN_DIR"), m_strWork + "/build");
  }

  void TearDown() override {
    if (m_strSchema.empty()) return;
    CDBLogic admin;
    admin.SetConnectionString(PostgresConnectionString());
    admin.ExecuteSQL("DROP SCHEMA " + m_strSchema + " CASCADE");
  }

  // The guide's texts with this run's paths, ports and database.
  std::string Substituted(std::string text) const {
    for (const auto& [from, to] : m_substitutions) ReplaceAll(&text, from, to);
    return text;
  }

  // A schema of its own on the test run's PostgreSQL server; the connection
  // string that uses it, or empty when there is no server.
  std::string PostgresForThisRun() {
    const std::string base = PostgresConnectionString();
    if (base.empty()) return "";
    m_strSchema = "guide" + std::to_string(getpid());
    CDBLogic admin;
    admin.SetConnectionString(base);
    if (!admin.ExecuteSQL("CREATE SCHEMA " + m_strSchema)) return "";
    return base + "ConnSettings=SET search_path TO " + m_strSchema + ";";
  }

  // The blocks of `markdown` as script lines (see the top of this file);
  // *run counts the command blocks taken.
  std::string ScriptOf(const std::string& markdown, bool postgres, int* run) {
    std::string script;
    *run = 0;
    for (const Block& block : FencedBlocks(markdown)) {
      const std::string text = Substituted(block.text);
      const std::string file = FileName(block.info);
      if (!file.empty()) {
        script += "cat > '" + file + "' <<'GUIDE_FILE_END'\n" + text + "GUIDE_FILE_END\n";
        continue;
      }
      if (!block.info.starts_with("bash") || HasWord(block.info, "manual")) continue;
      if (HasWord(block.info, "postgres") && !postgres) {
        std::cout << "[ NOTE ] PostgreSQL block at line " << block.line
                  << " skipped: STROVA_TEST_PG_CONNSTR is not set\n";
        continue;
      }
      ++*run;
      script += "echo '+++ line " + std::to_string(block.line) + "'\n";
      if (HasWord(block.info, "server")) {
        // One command, started in the background.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "line " << block.line;
        script += StartInBackground(text.substr(0, text.size() - 1), m_nPort);
      } else {
        script += text;
      }
    }
    return script;
  }

  // Runs the script in the work directory, with none of the client's or the
  // service's variables of the test's own environment; *all gets everything
  // it printed for failure messages.
  ProgramResult RunScript(const std::string& script, std::string* all) {
    ProgramRun run;
    run.args = {"/bin/bash", "-c", script};
    run.env = {"HOME=" + m_strWork, "STROVA2D_UNIT_DIR=" + m_strWork + "/units", "STROVA2_HOST",
               "STROVA2_PORT", "STROVA2_USER", "STROVA2_PASSWORD", "STROVA2_KEY_VALUE",
               "STROVA2_INSTANCE", "STROVA2D_INSTANCE", "STROVA2D_REGISTRY"};
    run.cwd = m_strWork;
    ProgramResult result = RunProgram(run, m_strWork);
    *all = "stdout:\n" + result.out + "\nstderr:\n" + result.err + "\nserver.log:\n" +
           ReadWholeFile(m_strWork + "/server.log");
    return result;
  }

  TempDir m_work;
  std::string m_strWork;
  uint16_t m_nPort = 0;
  uint16_t m_nPasv = 0;
  uint16_t m_nMetrics = 0;
  std::vector<std::pair<std::string, std::string>> m_substitutions;
  std::string m_strSchema;
};

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(AdminGuideTest, EveryCommandOfTheGuideRuns) {
  const std::string guide = ReadWholeFile(std::string(STROVA_SOURCE_DIR) + "/docs/GUIDE.md");
  ASSERT_FALSE(guide.empty());
  std::filesystem::create_directories(m_strWork + "/srv");
  m_substitutions = {
      {"/srv/strova2", m_strWork + "/srv/strova2"},
      {"/etc/systemd/system", m_strWork + "/units"},
      {"55053", std::to_string(m_nPort)},
      {"55100", std::to_string(m_nPasv)},
      {"55109", std::to_string(m_nPasv + 9)},
      {"55200", std::to_string(m_nMetrics)},
  };
  const std::string postgres = PostgresForThisRun();
  if (!postgres.empty()) {
    m_substitutions.push_back(
        {"Driver=PostgreSQL Unicode;Server=db.example.net;Port=5432;Database=strova;Uid=strova;"
         "Pwd=secret;",
         postgres});
  }
  int run_blocks = 0;
  const std::string script = kScriptStart + ScriptOf(guide, !postgres.empty(), &run_blocks);
  ASSERT_GT(run_blocks, 10);

  std::string all;
  const ProgramResult result = RunScript(script, &all);
  ASSERT_EQ(result.exit_code, 0) << all;
  // What the guide says the commands show.
  EXPECT_NE(result.out.find("Instance created in"), std::string::npos) << all;
  EXPECT_NE(result.out.find(" report.txt\n"), std::string::npos) << all;
  EXPECT_NE(result.out.find("report-q1.txt\n"), std::string::npos) << all;
  EXPECT_NE(result.out.find("ExecStart="), std::string::npos) << all;
  EXPECT_NE(result.out.find("ClientID = ann Login."), std::string::npos) << all;
  EXPECT_NE(result.out.find("BrelDB.db backed up to "), std::string::npos) << all;
  EXPECT_NE(result.err.find("550 File not found. (8)"), std::string::npos) << all;
  EXPECT_NE(result.err.find("550 Permission denied. (4)"), std::string::npos) << all;
  EXPECT_EQ(Count(result.out, "refused with exit code 3"), 2u) << all;
  if (!postgres.empty()) {
    EXPECT_NE(result.out.find("\tpat\t"), std::string::npos) << all;
  }
}

// The README's client commands, on the demo instance that scripts/run.sh
// makes and runs.
TEST_F(AdminGuideTest, TheReadmesClientCommandsRun) {
  const std::string source = STROVA_SOURCE_DIR;
  const std::string readme = ReadWholeFile(source + "/README.md");
  ASSERT_FALSE(readme.empty());
  std::ofstream(m_strWork + "/README.md") << readme;
  const std::string admin = "build/admin/strova2-admin --instance instance reg add "
                            "'HKLM\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D' /v ";
  std::string script = kScriptStart;
  script += "'" + source + "/scripts/demo-instance.sh' instance\n";
  // Anyone who reaches the demo instance can log in: it serves the host only.
  script += "build/admin/strova2-admin --instance instance reg query "
            "'HKLM\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D' /v 'Listen address'\n";
  // The demo instance on this run's ports instead of the defaults.
  script += admin + "Serverport /t REG_DWORD /d " + std::to_string(m_nPort) + " /f\n";
  script += admin + "'Custom PASV min port' /t REG_DWORD /d " + std::to_string(m_nPasv) + " /f\n";
  script += admin + "'Custom PASV max port' /t REG_DWORD /d " + std::to_string(m_nPasv + 9) + " /f\n";
  script += admin + "'Metrics address' /t REG_SZ /d 127.0.0.1:" + std::to_string(m_nMetrics) + " /f\n";
  script += StartInBackground("build/service/strova2d --instance \"$PWD/instance\"", m_nPort);
  int run_blocks = 0;
  script += ScriptOf(readme, false, &run_blocks);
  ASSERT_GE(run_blocks, 1);

  std::string all;
  const ProgramResult result = RunScript(script, &all);
  ASSERT_EQ(result.exit_code, 0) << all;
  EXPECT_EQ(ReadWholeFile(m_strWork + "/copy.md"), readme);
  EXPECT_NE(result.out.find("Listen address    REG_SZ    127.0.0.1\n"), std::string::npos) << all;
  EXPECT_NE(result.out.find(" README.md\n"), std::string::npos) << all;
  EXPECT_FALSE(std::filesystem::exists(m_strWork + "/instance/files/old"));
  EXPECT_FALSE(std::filesystem::exists(m_strWork + "/instance/files/README.md"));
}

}  // namespace
}  // namespace strova::e2e
