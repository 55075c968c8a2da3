// Pending uploads: every upload is written to a hidden file beside its target
// and moved over the target only once it is whole, so that an upload cut
// short (a broken connection, a full disk, the process killed) leaves the old
// file as it was. What a cut upload wrote stays as its member's pending upload
// of that name: the member's next APPE of the name continues it, the next STOR
// starts afresh, and after the configured age the hourly job removes it.
//
// The hidden file's name follows from the member and the target's name (so it
// is found again after a restart, and moves along when its folder is renamed);
// a small record per pending upload in the instance directory lets the hourly
// job find them without walking the tree. Names of the reserved form are
// never reachable by a client's path.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace strova {

// True for the names the service keeps for itself (compared by case
// folding): path resolution treats them as missing and never creates them.
bool IsReservedName(std::string_view name);

// A name of the reserved form, hidden and never reachable by a client's
// path, for a file the service keeps in the tree: the prefix, a dot, `rest`.
std::string ReservedFileName(std::string_view rest);

// The hidden file, in the folder of `target` (a physical path), in which
// `member_key`'s upload of `target` is written.
std::string UploadFilePath(int32_t member_key, const std::string& target);

// An upload's hidden file as its preparation left it.
struct UploadFile {
  std::unique_ptr<File> file;
  std::string path;     // the hidden file
  uint64_t start = 0;   // bytes it already holds, for an append
  bool fresh = false;   // made by this preparation rather than a pending upload
};

class PendingUploads {
 public:
  enum class Kind {
    kReplace,  // STOR: a pending upload is kept until the upload starts
    kAppend,   // APPE: continues a pending upload, else a copy of the target
  };

  // The process-wide table; never freed.
  static PendingUploads& Global();

  // How long a cut upload stays pending ("Pending upload hours").
  void SetMaxAgeHours(uint32_t hours);

  // Opens the hidden file of `member_key`'s upload of `target`, positioned
  // after what it holds. kFsSuccess, or the file system's error (the target
  // is a directory or a link, a name Windows cannot hold, a full disk while
  // copying; kFsAccessDenied while another session of the member uploads
  // the same name).
  int Open(int32_t member_key, const std::string& target, Kind kind, UploadFile* out);

  // Moves the whole upload over its target; it is no longer pending.
  int Commit(int32_t member_key, const std::string& target, const std::string& path);

  // The upload's file was closed without a commit: it stays pending, or with
  // `discard` (an upload that never started in a file made for it) it goes.
  void Release(int32_t member_key, const std::string& target, const std::string& path,
               bool discard);

  // A folder was renamed or moved from `from` to `to` (physical paths): the
  // pending uploads below it, whose hidden files moved along, are recorded
  // under their new targets.
  void MoveFolder(const std::string& from, const std::string& to);

  // The hourly job: removes each pending upload whose hidden file was last
  // written the configured age or longer before `now` (seconds since the
  // epoch), except those in use, and the records of those gone. Each removal
  // is logged. Returns how many were removed.
  int RemoveExpired(int64_t now);

 private:
  PendingUploads() = default;

  // The record of a pending upload names its member and target.
  bool HasRecord(int32_t member_key, const std::string& target);
  void WriteRecord(int32_t member_key, const std::string& target);
  void RemoveRecord(int32_t member_key, const std::string& target);
  // Calls visit(record file, member key, target) for each record.
  template <typename Visit>
  void ForEachRecord(Visit visit);

  std::mutex m_mutex;
  uint32_t m_nMaxAgeHours = 24;
  // Hidden files open for an upload, by their folded path.
  std::set<std::string> m_InUse;
};

}  // namespace strova
