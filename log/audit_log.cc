/*
 * Appends audit lines to a file and sends them to the journal, either of which may be off. The
 * descriptor is -1 while no file is open; Write reads it and the journal flag atomically and
 * formats the record for each form in use. The path and the identifier are plain strings, so they
 * must be set before other threads write or reopen.
 */
#include "log/audit_log.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/owner_mode.h"

namespace strova {
namespace {

constexpr mode_t kAuditFileMode = 0600;

int OpenAuditFile(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kAuditFileMode);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return -1;
  }
  // Whatever the umask, and also for a file that something else created.
  RestrictToOwner(fd, kAuditFileMode);
  return fd;
}

int64_t NowMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

AuditLog::~AuditLog() { Close(); }

bool AuditLog::Open(const std::string& path, std::string* error) {
  // This also turns the journal off, so SendToJournal must come after Open.
  Close();
  const int fd = OpenAuditFile(path, error);
  if (fd < 0) return false;
  m_strPath = path;
  m_nFd.store(fd);
  return true;
}

void AuditLog::SendToJournal(const std::string& identifier) {
  m_strJournalIdentifier = identifier;
  // Stored after the identifier is set; the release pairs with the acquire in Write, so a thread
  // that sees true also sees the identifier.
  m_bJournal.store(true, std::memory_order_release);
}

bool AuditLog::Reopen(std::string* error) {
  const int fd = m_nFd.load();
  if (fd < 0) return true;
  const int next = OpenAuditFile(m_strPath, error);
  if (next < 0) return false;
  // dup3 swaps the file behind the same number in one step, so m_nFd stays as it is. O_CLOEXEC is
  // given again because a duplicate does not inherit it.
  const bool replaced = ::dup3(next, fd, O_CLOEXEC) == fd;
  if (!replaced) *error = m_strPath + ": " + std::strerror(errno);
  ::close(next);
  return replaced;
}

void AuditLog::Write(const AuditRecord& record) {
  const int fd = m_nFd.load(std::memory_order_relaxed);
  const bool journal = m_bJournal.load(std::memory_order_acquire);
  if (fd < 0 && !journal) return;
  if (fd >= 0) {
    const std::string line = FormatAuditLine(record, NowMilliseconds());
    // One write: O_APPEND puts the whole line at the end. A short write (a
    // full disk) leaves a cut line, which the next line's start shows.
    ssize_t written;
    do {
      written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
  }
  if (journal) {
    const std::vector<std::string> fields = AuditJournalFields(record, m_strJournalIdentifier);
    std::vector<iovec> parts(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      parts[i].iov_base = const_cast<char*>(fields[i].data());
      parts[i].iov_len = fields[i].size();
    }
    sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
  }
}

void AuditLog::Close() {
  m_bJournal.store(false);
  // The exchange leaves -1 behind, so a second Close, such as the destructor's, closes nothing.
  const int fd = m_nFd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

AuditLog& GetAuditLog() {
  static AuditLog audit;
  return audit;
}

}  // namespace strova
