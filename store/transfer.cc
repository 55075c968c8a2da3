/*
 * Takes one session's file through preparation, movement and close. A preparation closes the
 * previous transfer, takes a hold on the new path, opens the file with the mutex free, and only
 * then stores the file, hold and counters together under the mutex. Uploads write to a hidden file
 * from PendingUploads: BeginUpload drops old contents where needed, CompleteUpload moves the file
 * over its target, and closing without completion hands it back as pending or discards it.
 * Position, size and data start together give the remaining and moved byte counts.
 */
#include "store/transfer.h"

#include <limits>
#include <utility>

#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "store/home_directory.h"
#include "store/path_forms.h"
#include "store/pending_uploads.h"

namespace strova {

Transfer::Transfer() = default;

Transfer::~Transfer() { Close(); }

void Transfer::SetRestartOffset(int64_t offset) {
  MutexLock lock(&m_csFile);
  m_nRestartOffset = offset;
}

void Transfer::Close() {
  MutexLock lock(&m_csFile);
  CloseLocked();
}

// The two loads are separate, so a reader may pair a position with a size from a slightly
// different moment.
Transfer::Progress Transfer::Shown() const {
  Progress progress;
  progress.position = m_nFileOffset.load();
  progress.size = m_nFileSize.load();
  return progress;
}

uint64_t Transfer::MovedBytes() {
  MutexLock lock(&m_csFile);
  return m_hFile != nullptr ? MovedBytesLocked() : m_nClosedBytes;
}

// Counts from the data start, so skipped or already present bytes are left out: a download
// restarted at 1000 and now at 1500 has moved 500.
uint64_t Transfer::MovedBytesLocked() const {
  const uint64_t position = m_nFileOffset;
  return position > m_nDataStart ? position - m_nDataStart : 0;
}

void Transfer::CloseLocked() {
  // Taken before the position is reset below; a repeated close finds no file and keeps the earlier
  // count.
  if (m_hFile != nullptr) m_nClosedBytes = MovedBytesLocked();
  m_hFile.reset();
  // The path is empty for downloads and after CompleteUpload, so neither reaches Release.
  // Discarding needs both flags: a continued pending upload is kept even if this transfer never
  // began.
  if (!m_strUploadPath.empty()) {
    PendingUploads::Global().Release(m_nUploadMember, m_strFilePath, m_strUploadPath,
                                     m_bUploadFresh && !m_bUploadBegun);
    m_strUploadPath.clear();
  }
  // The hold goes last: no other transfer may take the name while its
  // pending upload is still being let go.
  m_hFileHold.Release();
  m_bTruncatePending = false;
  m_nFileOffset = 0;
  m_nFileSize = 0;
}

bool Transfer::HoldNextFile(const std::string& physical, bool exclusive, const char* method,
                            TransferFileHold* hold) {
  MutexLock lock(&m_csFile);
  // Must precede both steps below: Release still needs the old target path, and this transfer's
  // own hold on the same file would make Take fail.
  CloseLocked();
  m_strFilePath = physical;
  if (hold->Take(physical, exclusive)) return true;
  WriteServiceLog(kLogFileInAnotherTransfer, method,
                  LogText(StripHomeDirectory(GetHomeDirectoryText(), physical)).c_str());
  return false;
}

int Transfer::SendFileReady(const std::string& physical) {
  TransferFileHold hold;
  if (!HoldNextFile(physical, false, "CDirectoryManager::SendFileReady", &hold)) return kFileBusy;
  std::unique_ptr<File> file;
  int err = GetHomeFileSystem()->OpenFile(physical, FileSystem::OpenMode::kReadExisting, &file);
  uint64_t size = 0;
  if (err == kFsSuccess) err = file->Size(&size);
  if (err != kFsSuccess) {
    WriteServiceLog(kLogDownloadOpenError, "CDirectoryManager::SendFileReady", err);
    return kFileNotPrepared;
  }
  MutexLock lock(&m_csFile);
  m_nFileSize = size;
  m_nFileOffset = 0;
  m_Header = Header::kPending;
  // The offset is used up only once the file has opened; a failed preparation leaves it for the
  // next download.
  if (m_nRestartOffset != 0) {
    m_nFileOffset = static_cast<uint64_t>(m_nRestartOffset);
    file->Seek(m_nFileOffset);
    m_nRestartOffset = 0;
  }
  m_nDataStart = m_nFileOffset;
  m_nClosedBytes = 0;
  m_hFile = std::move(file);
  m_hFileHold = std::move(hold);
  return kFilePrepared;
}

int Transfer::RecvFileReady(int32_t member_key, const std::string& physical) {
  return PrepareUpload(member_key, physical, false, "CDirectoryManager::RecvFileReady");
}

int Transfer::AppendFileReady(int32_t member_key, const std::string& physical) {
  return PrepareUpload(member_key, physical, true, "CDirectoryManager::AppendFileReady");
}

int Transfer::PrepareUpload(int32_t member_key, const std::string& physical, bool append,
                            const char* method) {
  TransferFileHold hold;
  if (!HoldNextFile(physical, true, method, &hold)) return kFileBusy;
  UploadFile upload;
  int err = PendingUploads::Global().Open(
      member_key, physical, append ? PendingUploads::Kind::kAppend : PendingUploads::Kind::kReplace,
      &upload);
  if (err != kFsSuccess) {
    if (append) {
      WriteServiceLog(kLogAppendOpenError, method, err);
    } else {
      WriteServiceLog(kLogUploadOpenError, method, err);
    }
    return kFileNotPrepared;
  }
  MutexLock lock(&m_csFile);
  m_nFileSize = upload.start;  // 0 for STOR, what is already there for APPE
  m_nFileOffset = 0;
  m_nDataStart = 0;
  m_nClosedBytes = 0;
  m_Header = Header::kPending;
  if (append) m_nRestartOffset = 0;
  m_hFile = std::move(upload.file);
  m_hFileHold = std::move(hold);
  // STOR only notes the truncation here; BeginUpload carries it out.
  m_bTruncatePending = !append;
  m_nUploadMember = member_key;
  m_strUploadPath = std::move(upload.path);
  m_bUploadFresh = upload.fresh;
  m_bUploadBegun = false;
  return kFilePrepared;
}

uint64_t Transfer::Lock::remaining() const {
  Held();
  const uint64_t size = m_pTransfer->m_nFileSize;
  const uint64_t position = m_pTransfer->m_nFileOffset;
  return size > position ? size - position : 0;
}

// With 100 bytes prepared and a length of 50, the size becomes 150 while position and data start
// become 100, so 50 remain. The limit is tested by subtraction because the sum itself could wrap.
bool Transfer::Lock::Announce(uint64_t length) {
  Held();
  const uint64_t start = m_pTransfer->m_nFileSize;
  if (length > std::numeric_limits<uint64_t>::max() - start) return false;
  m_pTransfer->m_nFileSize = start + length;
  m_pTransfer->m_nFileOffset = start;
  m_pTransfer->m_nDataStart = start;
  m_pTransfer->m_Header = Header::kDone;
  return true;
}

int Transfer::Lock::BeginUpload() {
  Transfer* t = m_pTransfer;
  t->m_csFile.AssertHeld();
  // Set before anything can fail, so a later close keeps the hidden file even when the truncation
  // does not succeed.
  t->m_bUploadBegun = true;
  if (!t->m_bTruncatePending) return kFsSuccess;
  if (t->m_hFile == nullptr) return kFsGenericFailure;
  // An empty file (a new one) has nothing to drop. Truncating it all the same
  // would have ext4 treat it as a file replaced by truncation and start
  // writing the whole upload back when it is closed, in the closing thread.
  uint64_t size = 0;
  int err = t->m_hFile->Size(&size);
  if (err == kFsSuccess && size != 0) err = t->m_hFile->Truncate(0);
  if (err == kFsSuccess) err = t->m_hFile->Seek(0);
  // Cleared only on success: later calls then leave written data alone, while a failed attempt can
  // be repeated.
  if (err == kFsSuccess) t->m_bTruncatePending = false;
  return err;
}

int Transfer::Lock::CompleteUpload() {
  Transfer* t = m_pTransfer;
  t->m_csFile.AssertHeld();
  if (t->m_strUploadPath.empty()) return kFsSuccess;
  // Not synced first: a process that dies, however, leaves the old file or
  // the new one whole; what a power loss leaves is the file system's (ext4
  // writes a file renamed over another out before the rename).
  int err = PendingUploads::Global().Commit(t->m_nUploadMember, t->m_strFilePath, t->m_strUploadPath);
  if (err != kFsSuccess) {
    WriteServiceLog(kLogUploadMoveError, "CDirectoryManager::CompleteUpload", err);
  }
  // Cleared on failure too, since Commit has already ended the in-use mark; its record remains, so
  // the upload stays pending. The file and hold stay until the close.
  t->m_strUploadPath.clear();
  return err;
}

}  // namespace strova
