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
#pragma once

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
  // file is busy: held exclusively, or held at all when exclusive is asked.
  bool Take(const std::string& physical, bool exclusive);
  void Release();
  bool held() const { return !m_strKey.empty(); }

 private:
  std::string m_strKey;  // the folded path; empty when nothing is held
  bool m_bExclusive = false;
};

// Whether a transfer holds `physical`, or, when it names a folder, anything
// below it. A scan of every held file: one compare for each running transfer.
bool IsTransferFileBusy(const std::string& physical);

}  // namespace strova
