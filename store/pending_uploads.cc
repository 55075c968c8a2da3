#include "store/pending_uploads.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <fstream>
#include <sstream>
#include <vector>

#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "platform/file_copy.h"
#include "platform/instance.h"
#include "store/home_directory.h"
#include "store/path_forms.h"

namespace strova {
namespace {

// Hidden (a leading dot) and marked, so that no listing shows it.
constexpr char kReservedPrefix[] = ".{#STROVA}";
constexpr char kRecordFolder[] = "pending-uploads";

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Hex(uint64_t value) {
  char text[17];
  snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

std::string RecordFolder() { return InstancePath(kRecordFolder); }

// The target relative to the home directory, as the record keeps it.
std::string RelativeTarget(const std::string& target) {
  return StripHomeDirectory(GetHomeDirectoryText(), target);
}

// One record per member and target, named by the folded target.
std::string RecordPath(int32_t member_key, const std::string& target) {
  return RecordFolder() + "/" + std::to_string(member_key) + "." +
         Hex(Fnv1a(FoldCase(RelativeTarget(target))));
}

// Reads a record: its member key and relative target. False when it cannot
// be read or is not one.
bool ReadRecord(const std::string& path, int32_t* member_key, std::string* relative) {
  std::ifstream in(path);
  std::string member;
  if (!std::getline(in, member) || !std::getline(in, *relative) || relative->empty()) return false;
  char* end = nullptr;
  long value = strtol(member.c_str(), &end, 10);
  if (member.empty() || *end != '\0') return false;
  *member_key = static_cast<int32_t>(value);
  return true;
}

}  // namespace

bool IsReservedName(std::string_view name) {
  // Only a name that begins with a dot folds to one that does.
  if (name.empty() || name[0] != '.') return false;
  static const std::string folded = FoldCase(kReservedPrefix);
  std::string text = FoldCase(name);
  return text.compare(0, folded.size(), folded) == 0;
}

std::string ReservedFileName(std::string_view rest) {
  return std::string(kReservedPrefix) + "." + std::string(rest);
}

std::string UploadFilePath(int32_t member_key, const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return target.substr(0, slash + 1) +
         ReservedFileName(std::to_string(member_key) + "." + Hex(Fnv1a(FoldCase(name))));
}

PendingUploads& PendingUploads::Global() {
  static PendingUploads* table = new PendingUploads;
  return *table;
}

void PendingUploads::SetMaxAgeHours(uint32_t hours) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nMaxAgeHours = hours;
}

int PendingUploads::Open(int32_t member_key, const std::string& target, Kind kind,
                         UploadFile* out) {
  FileSystem* fs = GetHomeFileSystem();
  const std::string path = UploadFilePath(member_key, target);
  const std::string key = FoldCase(path);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    int err = fs->CheckReplaceable(target);
    if (err != kFsSuccess) return err;
    if (m_InUse.count(key) != 0) return kFsAccessDenied;
    FileEntry entry;
    const bool pending = HasRecord(member_key, target) &&
                         fs->GetEntry(path, &entry) == kFsSuccess && entry.type == EntryType::kFile;
    std::unique_ptr<File> file;
    err = fs->OpenFile(path, pending ? FileSystem::OpenMode::kWriteAppend
                                     : FileSystem::OpenMode::kWriteTruncate,
                       &file);
    if (err != kFsSuccess) return err;
    uint64_t size = 0;
    if (pending && kind == Kind::kAppend) {
      err = file->Size(&size);
      if (err == kFsSuccess) err = file->Seek(size);
      if (err != kFsSuccess) return err;
    }
    // Recorded before the first byte, so that an upload the process dies in
    // is found again.
    if (!pending) WriteRecord(member_key, target);
    m_InUse.insert(key);
    out->file = std::move(file);
    out->path = path;
    out->start = size;
    out->fresh = !pending;
  }
  if (out->fresh && kind == Kind::kAppend) {
    // An append to a file without a pending upload starts from a copy of
    // the file; the file itself stays as it is until the append is whole.
    std::unique_ptr<File> source;
    int err = fs->OpenFile(target, FileSystem::OpenMode::kReadExisting, &source);
    if (err == kFsSuccess) {
      err = CopyFileContents(source.get(), out->file.get(), &out->start);
      if (err == kFsSuccess) err = out->file->Seek(out->start);
    } else if (IsFsNotFound(err)) {
      err = kFsSuccess;  // a new file
    }
    if (err != kFsSuccess) {
      out->file.reset();
      Release(member_key, target, path, true);
      return err;
    }
  }
  return kFsSuccess;
}

int PendingUploads::Commit(int32_t member_key, const std::string& target, const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_InUse.erase(FoldCase(path));
  int err = GetHomeFileSystem()->ReplaceFile(path, target);
  if (err == kFsSuccess) RemoveRecord(member_key, target);
  return err;
}

void PendingUploads::Release(int32_t member_key, const std::string& target,
                             const std::string& path, bool discard) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_InUse.erase(FoldCase(path));
  if (!discard) return;
  GetHomeFileSystem()->DeleteFile(path);
  RemoveRecord(member_key, target);
}

template <typename Visit>
void PendingUploads::ForEachRecord(Visit visit) {
  const std::string folder = RecordFolder();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // A record being written has the suffix ".new" until it is whole.
    if (name[0] != '.' && !name.ends_with(".new")) names.push_back(std::move(name));
  }
  closedir(dir);
  for (const std::string& name : names) {
    const std::string record = folder + "/" + name;
    int32_t member_key = 0;
    std::string relative;
    if (ReadRecord(record, &member_key, &relative)) {
      visit(record, member_key, GetHomeDirectoryText() + relative);
    }
  }
}

void PendingUploads::MoveFolder(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string below = FoldCase(from + "/");
  ForEachRecord([&](const std::string& record, int32_t member_key, const std::string& target) {
    if (FoldCase(target).compare(0, below.size(), below) != 0) return;
    unlink(record.c_str());
    WriteRecord(member_key, to + target.substr(from.size()));
  });
}

int PendingUploads::RemoveExpired(int64_t now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const int64_t max_age = static_cast<int64_t>(m_nMaxAgeHours) * 3600;
  FileSystem* fs = GetHomeFileSystem();
  int removed = 0;
  ForEachRecord([&](const std::string& record, int32_t member_key, const std::string& target) {
    const std::string path = UploadFilePath(member_key, target);
    if (m_InUse.count(FoldCase(path)) != 0) return;
    const std::string relative = RelativeTarget(target);
    FileEntry entry;
    if (fs->GetEntry(path, &entry) != kFsSuccess || entry.type != EntryType::kFile) {
      unlink(record.c_str());  // gone with its folder, or continued and replaced
      return;
    }
    // 0 hours keeps none, even one the file system stamped a moment past
    // `now` (its time stamps may be finer than the second `now` holds).
    if (max_age > 0 && now - entry.mtime < max_age) return;
    int err = fs->DeleteFile(path);
    if (err != kFsSuccess && !IsFsNotFound(err)) {
      WriteServiceLog(kLogPendingUploadNotRemoved, "PendingUploads::RemoveExpired", member_key,
                      LogText(relative).c_str(), err);
      return;
    }
    unlink(record.c_str());
    ++removed;
    WriteServiceLog(kLogPendingUploadRemoved, "PendingUploads::RemoveExpired", member_key,
                    LogText(relative).c_str(), entry.size);
  });
  return removed;
}

bool PendingUploads::HasRecord(int32_t member_key, const std::string& target) {
  int32_t recorded_member = 0;
  std::string relative;
  return ReadRecord(RecordPath(member_key, target), &recorded_member, &relative) &&
         recorded_member == member_key && FoldCase(relative) == FoldCase(RelativeTarget(target));
}

void PendingUploads::WriteRecord(int32_t member_key, const std::string& target) {
  const std::string folder = RecordFolder();
  mkdir(folder.c_str(), 0700);
  // Written beside and moved into place, so that a record is whole or absent.
  const std::string path = RecordPath(member_key, target);
  const std::string next = path + ".new";
  std::ostringstream text;
  text << member_key << "\n" << RelativeTarget(target) << "\n";
  const std::string bytes = text.str();
  int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  if (!written || rename(next.c_str(), path.c_str()) != 0) {
    unlink(next.c_str());
    WriteServiceLog(kLogPendingUploadRecordError, "PendingUploads::WriteRecord", path.c_str());
  }
}

void PendingUploads::RemoveRecord(int32_t member_key, const std::string& target) {
  unlink(RecordPath(member_key, target).c_str());
}

}  // namespace strova
