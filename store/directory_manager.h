// CDirectoryManager: one per client session. Holds the session's current
// directory, maps the paths clients send onto physical paths below the home
// directory (refusing what does not exist and asking the permission
// resolution for the member's authority). The file of the session's
// current transfer is its Transfer (store/transfer.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace strova {

// Results of the path checks.
constexpr int kPathUsable = 0;
constexpr int kPathFileNotFound = 2;
constexpr int kPathDirNotFound = 3;
constexpr int kPathNoAccess = 5;
// The member's authority rows could not be read (a database outage, logged):
// not a refusal of a right the member may well have.
constexpr int kPathUnread = 6;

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

 private:
  // The current directory in both forms; only the session's worker thread
  // reads and writes them.
  std::string m_strCurrentDir;
  std::string m_strCurrentDirOnDisk;
};

}  // namespace strova
