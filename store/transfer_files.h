// The files that transfers have open, process-wide. A download holds its
// file shared, an upload exclusively, from the preparation of its transfer
// file until that file is closed, so that two transfers never mix their
// bytes in one file and a download never reads a file half written. The
// commands that delete or move files and folders ask whether a path, or
// anything below it, is held, and leave it alone while it is.
//
// Paths are physical paths as the path checks resolve them (names as on
// disk); they are compared without regard to letter case, as the home
// directory's names are looked up, so that a name an upload has yet to
// create is the same file in every spelling.
//
// Other instances serving the same tree see the holds too: each hold also
// takes a lock (shared or exclusive, as the hold) on one byte of a hidden
// lock file in the home directory, chosen by the folded path relative to
// the home directory, so that a second instance's upload of a file another
// uploads, or its download of it, is refused as busy there as well. The lock
// file is opened once in a process (again in a forked child, which would
// share the opening): each byte is locked once for all the holds here that
// stand on it. Which folders hold files in other instances' transfers is not
// known here.
#pragma once

#include <cstdint>
#include <string>

namespace strova {

// One hold of one file; released when destroyed or replaced. Owned with the
// transfer file it guards.
class TransferFileHold {
 public:
  TransferFileHold() = default;
  ~TransferFileHold() { Release(); }
  TransferFileHold(TransferFileHold&& other) noexcept;
  TransferFileHold& operator=(TransferFileHold&& other) noexcept;
  TransferFileHold(const TransferFileHold&) = delete;
  TransferFileHold& operator=(const TransferFileHold&) = delete;

  // Takes `physical` shared (a download) or exclusively (an upload), after
  // letting go of what this object held. False, holding nothing, when the
  // file is busy: held exclusively, or held at all when exclusive is asked,
  // in this process or in another serving the same home directory. A lock
  // file that cannot be used (a tree the service may not write) leaves the
  // holds of this process alone in force, with a warning.
  bool Take(const std::string& physical, bool exclusive);
  void Release();
  bool held() const { return !m_strKey.empty(); }

 private:
  std::string m_strKey;  // the folded path; empty when nothing is held
  bool m_bExclusive = false;
  // The other instances' view of the hold: the byte of the lock file it
  // stands on, in the lock file's opening numbered m_nLockOpening (0: none).
  uint64_t m_nLockOffset = 0;
  uint64_t m_nLockOpening = 0;
};

// The hidden file whose bytes the holds lock, in the home directory `root`.
std::string TransferLockFilePath(const std::string& root);

// Whether a transfer holds `physical`, or, when it names a folder, anything
// below it. A scan of every held file: one compare for each running transfer.
bool IsTransferFileBusy(const std::string& physical);

}  // namespace strova
