#include "client/line_editor.h"

#include <editline/readline.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/interrupt.h"
#include "client/shell_words.h"

namespace strova {
namespace {

constexpr int kHistoryLines = 1000;

// libedit calls its hooks without a context: the editor of the process.
CLineEditor* g_editor = nullptr;

// The signal mask outside ReadLine, under which a key is waited for: Ctrl-C
// is blocked while the editor works and let through only inside the wait,
// so that it cannot slip in between the check and the wait.
sigset_t g_waitMask;

// One key for the editor; end of input once Ctrl-C has been pressed.
int ReadKey(FILE* /*in*/) {
  for (;;) {
    if (InterruptRequested()) return EOF;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = ppoll(&p, 1, nullptr, &g_waitMask);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return EOF;
    unsigned char key = 0;
    const ssize_t n = read(STDIN_FILENO, &key, 1);
    if (n == 1) return key;
    if (n < 0 && errno == EINTR) continue;
    return EOF;
  }
}

// The completions of the current word, handed out one at a time as the
// generator protocol wants them (state 0 starts a new round).
std::vector<std::string> g_matches;

char* NextMatch(const char* /*text*/, int state) {
  static size_t next = 0;
  if (state == 0) next = 0;
  if (next >= g_matches.size()) return nullptr;
  // libedit frees each string it is given, so it gets a copy.
  return strdup(g_matches[next++].c_str());
}

char** CompleteHook(const char* text, int start, int /*end*/) {
  // Stops libedit from offering local file names when the hook finds nothing.
  rl_attempted_completion_over = 1;
  // For "get fo" start is 4: before is "get " and text is "fo".
  const std::string before(rl_line_buffer, static_cast<size_t>(start));
  g_matches = g_editor->Complete(before, text);
  if (g_matches.size() == 1 && !g_matches[0].empty() && g_matches[0].back() == '/') {
    rl_completion_append_character = '\0';  // go on into the directory
  } else {
    rl_completion_append_character = ' ';
  }
  if (g_matches.empty()) return nullptr;
  return rl_completion_matches(text, NextMatch);
}

}  // namespace

CLineEditor::CLineEditor(CClientSession* session, std::vector<std::string> commands)
    : m_commands(std::move(commands)), m_completer(session) {
  g_editor = this;
  rl_readline_name = "strova2";
  rl_attempted_completion_function = CompleteHook;
  rl_getc_function = ReadKey;
  using_history();
  stifle_history(kHistoryLines);
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') {
    m_strHistoryPath = std::string(home) + "/.strova2_history";
    read_history(m_strHistoryPath.c_str());
  }
}

CLineEditor::~CLineEditor() {
  if (!m_strHistoryPath.empty()) write_history(m_strHistoryPath.c_str());
  rl_attempted_completion_function = nullptr;
  rl_getc_function = nullptr;
  g_editor = nullptr;
}

bool CLineEditor::ReadLine(const std::string& prompt, std::string* out) {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &g_waitMask);
  sigdelset(&g_waitMask, SIGINT);
  char* line = readline(prompt.c_str());
  sigprocmask(SIG_SETMASK, &g_waitMask, nullptr);
  if (line == nullptr) {
    std::fputc('\n', stdout);
    return false;
  }
  *out = line;
  free(line);
  if (out->find_first_not_of(" \t") != std::string::npos) add_history(out->c_str());
  return true;
}

std::vector<std::string> CLineEditor::Complete(const std::string& line_before,
                                               const std::string& text) {
  std::vector<std::string> words;
  std::string error;
  if (!SplitShellWords(line_before, &words, &error)) return {};
  std::vector<std::string> out;
  if (words.empty()) {
    for (const std::string& name : m_commands) {
      if (name.starts_with(text)) out.push_back(name);
    }
    return out;
  }
  std::vector<std::string> typed;
  if (!SplitShellWords(text, &typed, &error)) return {};
  const std::string word = typed.empty() ? "" : typed[0];
  const bool local = ((words[0] == "put" || words[0] == "append") && words.size() == 1) ||
                     words[0] == "mput" || words[0] == "lcd" || words[0] == "lls";
  if (local) {
    // A local file: libedit's own file name completion.
    for (int state = 0;; ++state) {
      char* name = rl_filename_completion_function(word.c_str(), state);
      if (name == nullptr) break;
      out.push_back(EscapeShellWord(name));
      free(name);
    }
    return out;
  }
  for (const std::string& name : m_completer.Complete(word)) out.push_back(EscapeShellWord(name));
  return out;
}

}  // namespace strova
