// The audit trail: one line per file operation and login, appended to the
// audit file of the log folder and, in a service run, sent to the journal
// with structured fields (STROVA2_MEMBER=, STROVA2_PATH=, ...).
//
// Writing takes no lock: each line is one write(2) on a descriptor opened
// with O_APPEND, which the kernel appends whole. A reopen (after logrotate
// moved the file away) puts the new file under the same descriptor number
// with dup2, so a line being written goes to the old file or the new one,
// never nowhere.
#pragma once

#include <atomic>
#include <string>

#include "log/audit_line.h"

namespace strova {

// The audit file's name in the log folder.
inline constexpr char kAuditFileName[] = "audit.jsonl";

class AuditLog {
 public:
  AuditLog() = default;
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Opens (or creates) the file at `path`, mode 0600, for appending. False,
  // with the reason in *error, when it cannot be opened; the trail then
  // goes to the journal only, if there. Before the first Write.
  bool Open(const std::string& path, std::string* error);
  // Sends each line to the journal too, under `identifier`. Before the first
  // Write.
  void SendToJournal(const std::string& identifier);
  // Opens the file's path again (SIGHUP after a rotation). Nothing happens
  // without an open file. False, with the reason, when the new file cannot
  // be opened: the lines keep going to the old one. Any thread.
  bool Reopen(std::string* error);
  // Writes the record's line, stamped now. Any thread; without a file and
  // the journal, nothing.
  void Write(const AuditRecord& record);
  // Closes the file and stops the journal entries; once nothing writes any
  // more.
  void Close();

 private:
  std::string m_strPath;
  std::atomic<int> m_nFd{-1};
  std::string m_strJournalIdentifier;
  std::atomic<bool> m_bJournal{false};
};

// The process-wide audit trail.
AuditLog& GetAuditLog();

}  // namespace strova
