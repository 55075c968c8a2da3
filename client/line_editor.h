// The shell's prompt on a terminal, on libedit: line editing, a history kept
// in ~/.strova2_history, and Tab completion of command names (first word),
// local file names (the first argument of put and append, those of lcd and
// lls) and remote names (everything else, see client/remote_completer.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/client_session.h"
#include "client/remote_completer.h"

namespace strova {

class CLineEditor {
 public:
  // One editor per process: libedit's completion hooks are process-wide.
  CLineEditor(CClientSession* session, std::vector<std::string> commands);
  // Saves the history.
  ~CLineEditor();
  CLineEditor(const CLineEditor&) = delete;
  CLineEditor& operator=(const CLineEditor&) = delete;

  // Shows the prompt and reads one line into *out (entered into the
  // history when not blank). False at the end of input (Ctrl-D).
  bool ReadLine(const std::string& prompt, std::string* out);
  // A command ran: remote listings kept for completion may be stale.
  void CommandDone() { m_completer.Forget(); }

  // The completions of `text` (escaped as typed) with the line so far
  // ending at `start`; for the completion hook.
  std::vector<std::string> Complete(const std::string& line_before, const std::string& text);

 private:
  std::vector<std::string> m_commands;
  CRemoteCompleter m_completer;
  std::string m_strHistoryPath;
};

}  // namespace strova
