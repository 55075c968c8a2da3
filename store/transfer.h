// Transfer: the file of one session's current transfer (a download, an
// upload or an append) with its position, its size and the state of its
// length header.
//
// The command side prepares a transfer on the client's strand and closes it;
// the data path that carries it advances it from its own thread. Both reach
// the fields only through a Transfer::Lock, which holds the transfer's mutex
// for as long as it lives, so neither side ever sees a step of the other half
// done. Only the view of the connections (strova2-admin who) reads position
// and size without it (Shown).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/mutex.h"
#include "store/transfer_files.h"

namespace strova {

// Results of the transfer file preparations.
constexpr int kFileNotPrepared = 0;
constexpr int kFilePrepared = 1;
constexpr int kFileBusy = 2;

class Transfer {
 public:
  // Where the transfer's length header stands (encoded mode): a download's
  // header is still to be sent, or is on its way; or the header, sent or
  // received, is done and the file's bytes follow.
  enum class Header { kPending, kSending, kDone };

  // What others see of a transfer.
  struct Progress {
    uint64_t position = 0;
    uint64_t size = 0;
  };

  class Lock;

  Transfer();
  // Closes the file, as Close does.
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The preparations close the last transfer and hold the file (see
  // store/transfer_files.h), shared for a download, exclusively for an
  // upload, until it is closed. kFilePrepared, kFileNotPrepared (logged), or
  // kFileBusy when another transfer holds the file (which is then left as it
  // is). An upload is written to the hidden file of `member_key`'s upload of
  // the target (see PendingUploads), which replaces the target only at
  // CompleteUpload. On the client's strand.
  //
  // Download: open, from the restart offset, which it uses up.
  int SendFileReady(const std::string& physical);
  // Upload: the member's pending upload of the name, else a new file; either
  // keeps its contents until the upload starts.
  int RecvFileReady(int32_t member_key, const std::string& physical);
  // Append: the member's pending upload of the name, else a copy of the
  // file (or nothing, for a new one), at its end. Uses up the restart offset.
  int AppendFileReady(int32_t member_key, const std::string& physical);

  // REST: where the next download starts.
  void SetRestartOffset(int64_t offset);

  // Closes the file and resets position and size. An upload not completed
  // stays as the member's pending upload of the name; one that never started
  // in a file made for it is removed. Any thread.
  void Close();

  // Position and size as the data path last left them. Any thread, no lock.
  Progress Shown() const;

  // The bytes the transfer prepared last has moved (for the audit trail):
  // so far while its file is open, in all once it is closed. Any thread.
  uint64_t MovedBytes();

 private:
  friend class Lock;

  void CloseLocked() REQUIRES(m_csFile);
  // The bytes moved between the data start and the position.
  uint64_t MovedBytesLocked() const REQUIRES(m_csFile);
  // Closes the last transfer file and holds `physical` for the next; false
  // (logged by `method`) when another transfer holds it.
  bool HoldNextFile(const std::string& physical, bool exclusive, const char* method,
                    TransferFileHold* hold);
  int PrepareUpload(int32_t member_key, const std::string& physical, bool append, const char* method);

  // Guards every field below. Recursive: a data path that holds a Lock may
  // close the transfer through it while ending.
  RecursiveMutex m_csFile;
  // The open file, or null, and its hold, taken before it is opened and let
  // go with it.
  // Shared with a data session whose operation on the file may outlast
  // the lock (Lock::shared_file).
  std::shared_ptr<File> m_hFile GUARDED_BY(m_csFile);
  TransferFileHold m_hFileHold GUARDED_BY(m_csFile);
  std::string m_strFilePath GUARDED_BY(m_csFile);
  Header m_Header GUARDED_BY(m_csFile) = Header::kPending;
  // Atomic only for Shown; written under m_csFile.
  std::atomic<uint64_t> m_nFileSize{0};
  std::atomic<uint64_t> m_nFileOffset{0};
  int64_t m_nRestartOffset GUARDED_BY(m_csFile) = 0;
  // Where the transfer's data begins in the file: a download's restart
  // offset; for an upload 0, or the size it appends to once its header is
  // in. And what the last transfer had moved when its file closed.
  uint64_t m_nDataStart GUARDED_BY(m_csFile) = 0;
  uint64_t m_nClosedBytes GUARDED_BY(m_csFile) = 0;
  // RecvFileReady opened the file; its contents go at BeginUpload.
  bool m_bTruncatePending GUARDED_BY(m_csFile) = false;
  // The prepared upload: its member and hidden file (empty for none),
  // whether the hidden file was made for it and whether it has started.
  int32_t m_nUploadMember GUARDED_BY(m_csFile) = 0;
  std::string m_strUploadPath GUARDED_BY(m_csFile);
  bool m_bUploadFresh GUARDED_BY(m_csFile) = false;
  bool m_bUploadBegun GUARDED_BY(m_csFile) = false;
};

// Transfer::Lock: one step of a transfer, with its mutex held from
// construction to destruction. Every read and write of the transfer's state
// goes through one.
class SCOPED_CAPABILITY Transfer::Lock {
 public:
  explicit Lock(Transfer* transfer) ACQUIRE(transfer->m_csFile) : m_pTransfer(transfer) {
    transfer->m_csFile.lock();
  }
  ~Lock() RELEASE() { m_pTransfer->m_csFile.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // The open file, or null (none prepared, or closed under the data path).
  File* file() const {
    Held();
    return m_pTransfer->m_hFile.get();
  }
  // The open file too, for an operation that goes on after the lock is let
  // go: the file it reads or writes stays that file even if the transfer is
  // closed meanwhile (and its descriptor's number taken again).
  std::shared_ptr<File> shared_file() const {
    Held();
    return m_pTransfer->m_hFile;
  }
  // The target of the transfer.
  const std::string& path() const {
    Held();
    return m_pTransfer->m_strFilePath;
  }
  uint64_t size() const { return m_pTransfer->m_nFileSize; }
  uint64_t position() const { return m_pTransfer->m_nFileOffset; }
  // The bytes from the position to the size; 0 at or past the end.
  uint64_t remaining() const;
  Header header() const {
    Held();
    return m_pTransfer->m_Header;
  }
  void set_header(Header header) {
    Held();
    m_pTransfer->m_Header = header;
  }

  // n more bytes of the file have moved.
  void Advance(uint64_t n) { m_pTransfer->m_nFileOffset += n; }
  // An upload's length header arrived: it goes on from the prepared size (0,
  // or where an append starts) for `length` bytes; the header is done. False,
  // and nothing changed, when the size would pass the largest one.
  bool Announce(uint64_t length);

  // The upload has started (its header, its first bytes, or in plain mode
  // its connection arrived): for RecvFileReady, the contents of a pending
  // upload go now, the first time this is called for it, so that an upload
  // that never starts loses nothing. kFsSuccess, or the file system's error.
  // The data path calls it once per upload, before writing.
  int BeginUpload();
  // The upload has arrived whole: it replaces the target. kFsSuccess (also
  // when no upload is prepared), or the file system's error (logged; the
  // upload then stays pending). The data path calls it after the last byte
  // is written, before the transfer is reported complete.
  int CompleteUpload();
  // Transfer::Close, under this lock.
  void Close() {
    Held();
    m_pTransfer->CloseLocked();
  }

 private:
  // The transfer's mutex is held for this object's whole life.
  void Held() const ASSERT_CAPABILITY(m_pTransfer->m_csFile) {}

  Transfer* const m_pTransfer;
};

}  // namespace strova
