// CDirectoryManager: one per client session. Holds the session's current
// directory, maps the paths clients send onto physical paths below the home
// directory (refusing what does not exist and asking the permission
// resolution for the member's authority), and owns the file of the session's
// current transfer with its counters, which the data side advances.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_system.h"
#include "store/transfer_files.h"

namespace strova {

// Results of the path checks.
constexpr int kPathUsable = 0;
constexpr int kPathFileNotFound = 2;
constexpr int kPathDirNotFound = 3;
constexpr int kPathNoAccess = 5;
// The member's authority rows could not be read (a database outage, logged):
// not a refusal of a right the member may well have.
constexpr int kPathUnread = 6;

// Results of the transfer file preparations.
constexpr int kFileNotPrepared = 0;
constexpr int kFilePrepared = 1;
constexpr int kFileBusy = 2;

class CDirectoryManager {
 public:
  // Fills the process-wide home directory when it is still empty.
  CDirectoryManager();
  virtual ~CDirectoryManager();
  CDirectoryManager(const CDirectoryManager&) = delete;
  CDirectoryManager& operator=(const CDirectoryManager&) = delete;

  std::string GetHomeDirectory() const;

  // The session's current directory as replies show it: the virtual path in
  // lower case.
  std::string GetCurrentDir() const { return m_strCurrentDir; }
  // The current directory with each name as on disk. Paths are resolved from
  // this form: the lower-case one may name another folder, or none, where
  // names differ only in case.
  std::string GetCurrentDirOnDisk() const { return m_strCurrentDirOnDisk; }
  // Sets both forms to the virtual path `dir` (the root, when a session starts).
  void SetCurrentDir(const std::string& dir);
  // Makes the directory at `physical`, as CheckDirPath resolved it, current.
  void ChangeCurrentDir(const std::string& physical);

  // Maps an absolute virtual path onto a physical path, each name as on disk
  // (a name that does not exist keeps the client's text). Returns 1 when
  // every name exists (the last may be a file), 0 otherwise or when the path
  // does not start with "/"; *physical is set whenever it starts with "/".
  int GetRealPath(const std::string& virtual_path, std::string* physical);

  // Maps a physical path back to a lower-case virtual path. Always 1.
  int GetVirtualPath(const std::string& physical, std::string* virtual_path) const;

  // Resolves a directory path as the client sent it (relative paths below
  // the current directory). Returns kPathUsable, kPathDirNotFound or, when
  // asked to check the authority and the member has none, kPathNoAccess
  // (kPathUnread when the rows could not be read); *authority (may be null)
  // gets the authority when it was checked.
  int CheckDirPath(int32_t member_key, const std::string& path, bool empty_is_root,
                   std::string* physical, bool check_authority, int32_t* authority);

  // Resolves a file path as the client sent it. Returns kPathUsable,
  // kPathFileNotFound (folder missing, or the file missing or a directory
  // when it must exist), kPathNoAccess ("X" on the containing folder) or
  // kPathUnread (its rows could not be read).
  int CheckFilePath(int32_t member_key, const std::string& path, bool must_exist,
                    int32_t* authority, std::string* physical);

  // Prepare the transfer file, holding it (see store/transfer_files.h)
  // shared for a download, exclusively for an upload, until it is closed.
  // kFilePrepared, kFileNotPrepared (logged), or kFileBusy when another
  // transfer holds the file (which is then left as it is). An upload is
  // written to the hidden file of `member_key`'s upload of the target (see
  // PendingUploads), which replaces the target only at CompleteUpload.
  int SendFileReady(const std::string& physical);  // download: open, from the restart offset
  // Upload: the member's pending upload of the name, else a new file; either
  // keeps its contents until the upload starts.
  int RecvFileReady(int32_t member_key, const std::string& physical);
  // Append: the member's pending upload of the name, else a copy of the
  // file (or nothing, for a new one), at its end.
  int AppendFileReady(int32_t member_key, const std::string& physical);

  // The upload prepared by RecvFileReady or AppendFileReady has started (its
  // header, its first bytes, or in plain mode its connection arrived): for
  // RecvFileReady, the contents of a pending upload go now, the first time
  // this is called for it, so that an upload that never starts loses
  // nothing. kFsSuccess, or the file system's error. Takes m_csFile; the
  // data side calls it once per upload, before writing.
  int BeginUpload();

  // The upload has arrived whole: it replaces the target (m_strFilePath).
  // kFsSuccess (also when no upload is prepared), or the file system's
  // error (logged; the upload then stays pending). Takes m_csFile; the data
  // side calls it after the last byte is written, before the transfer is
  // reported complete.
  int CompleteUpload();

  // 1 and the bytes left to send when a file is open and the offset lies
  // below its size; 0 otherwise.
  int GetRemainSize(uint64_t* remain);

  // Closes the transfer file and resets the offset, count and size. An
  // upload not completed stays as the member's pending upload of the name;
  // one that never started in a file made for it is removed.
  void CloseTransferFile();

  // The bytes the transfer prepared last has moved: so far while its file
  // is open, in all once it is closed. Takes m_csFile.
  uint64_t TransferredBytes();

  // Transfer state: the counters are written under m_csFile, by the
  // preparations and then by the data side, one writer at a time as the
  // protocol orders them. Size and offset are atomic because the view of
  // the connections (strova2-admin who) reads them from its own thread.
  std::string m_strFilePath;
  int32_t m_nHeaderState = 0;
  uint64_t m_nTransferred = 0;
  std::atomic<uint64_t> m_nFileSize{0};
  std::atomic<uint64_t> m_nFileOffset{0};
  int64_t m_nRestartOffset = 0;
  // Where the transfer's data begins in the file: a download's restart
  // offset; for an upload 0, or the size it appends to once the data side
  // has read its header.
  std::atomic<uint64_t> m_nDataStart{0};
  // RecvFileReady opened the file; its contents go at BeginUpload.
  bool m_bTruncatePending = false;

  // The open transfer file, or null. Replaced and closed only under
  // m_csFile; the data side reads and writes it while a transfer runs.
  std::recursive_mutex m_csFile;
  std::unique_ptr<File> m_hFile;
  // The transfer file's hold, taken before it is opened and let go with it.
  TransferFileHold m_hFileHold;

 private:
  // Closes the transfer file under the lock.
  void CloseFileLocked();
  // The bytes moved between the data start and the offset.
  uint64_t MovedBytesLocked() const;
  // What the last transfer file had moved when it closed.
  uint64_t m_nClosedBytes = 0;
  // Closes the last transfer file and holds `physical` for the next; false
  // (logged by `method`) when another transfer holds it.
  bool HoldNextFile(const std::string& physical, bool exclusive, const char* method,
                    TransferFileHold* hold);
  // RecvFileReady and AppendFileReady.
  int PrepareUpload(int32_t member_key, const std::string& physical, bool append,
                    const char* method, const char* error_format);

  // The prepared upload, under m_csFile: its member and hidden file (empty
  // for none), whether the hidden file was made for it and whether it has
  // started.
  int32_t m_nUploadMember = 0;
  std::string m_strUploadPath;
  bool m_bUploadFresh = false;
  bool m_bUploadBegun = false;

  // The current directory in both forms; only the session's worker thread
  // reads and writes them.
  std::string m_strCurrentDir;
  std::string m_strCurrentDirOnDisk;
};

}  // namespace strova
