#include "store/folder_change_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "platform/atomic_file.h"
#include "platform/instance.h"

namespace strova {
namespace {

constexpr char kJournalFolder[] = "FolderChanges";
constexpr char kRecordSuffix[] = ".journal";
constexpr char kRecordHeader[] = "strova2d folder change 1\n";

const char* KindName(FolderChange::Kind kind) {
  switch (kind) {
    case FolderChange::Kind::kMove: return "move";
    case FolderChange::Kind::kRemove: return "remove";
    case FolderChange::Kind::kDeleteTree: return "delete-tree";
  }
  return "";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void SyncDirectory(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The journal directory, made (and its making synced) when missing; empty
// when it cannot be made.
std::string JournalDirectory() {
  const std::string dir = InstancePath(kJournalFolder);
  if (mkdir(dir.c_str(), 0700) == 0) {
    SyncDirectory(InstanceDirectory());
  } else if (errno != EEXIST) {
    return std::string();
  }
  return dir;
}

// One length-prefixed field: "<bytes>\n<text>\n", so that any name fits.
void AppendField(std::string* out, const std::string& field) {
  *out += std::to_string(field.size());
  *out += '\n';
  *out += field;
  *out += '\n';
}

bool ReadField(const std::string& text, size_t* pos, std::string* field) {
  size_t end = text.find('\n', *pos);
  if (end == std::string::npos || end == *pos || end - *pos > 9) return false;
  size_t length = 0;
  for (size_t i = *pos; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    length = length * 10 + static_cast<size_t>(text[i] - '0');
  }
  size_t start = end + 1;
  if (text.size() < start + length + 1 || text[start + length] != '\n') return false;
  *field = text.substr(start, length);
  *pos = start + length + 1;
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

}  // namespace

void SyncParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) SyncDirectory(slash == 0 ? "/" : path.substr(0, slash));
}

std::string FolderChangeText(const FolderChange& change) {
  std::string text = kRecordHeader;
  AppendField(&text, KindName(change.kind));
  for (const std::string* field : {&change.folder, &change.target, &change.key, &change.new_key}) {
    AppendField(&text, *field);
  }
  return text;
}

bool ParseFolderChange(const std::string& text, FolderChange* change) {
  const std::string header = kRecordHeader;
  if (text.compare(0, header.size(), header) != 0) return false;
  size_t pos = header.size();
  std::string kind;
  if (!ReadField(text, &pos, &kind)) return false;
  bool known = false;
  for (FolderChange::Kind k : {FolderChange::Kind::kMove, FolderChange::Kind::kRemove,
                               FolderChange::Kind::kDeleteTree}) {
    if (kind == KindName(k)) {
      change->kind = k;
      known = true;
    }
  }
  if (!known) return false;
  for (std::string* field : {&change->folder, &change->target, &change->key, &change->new_key}) {
    if (!ReadField(text, &pos, field)) return false;
  }
  return pos == text.size();
}

std::string WriteFolderChangeRecord(const FolderChange& change) {
  static std::atomic<unsigned> counter{0};
  const std::string dir = JournalDirectory();
  int err = ENOENT;
  std::string path;
  if (!dir.empty()) {
    // Names sort in the order written.
    char name[64];
    snprintf(name, sizeof name, "%020lld-%06u%s",
             static_cast<long long>(std::chrono::system_clock::now().time_since_epoch().count()),
             counter.fetch_add(1) % 1000000, kRecordSuffix);
    path = dir + "/" + name;
    err = ReplaceFileContents(path, FolderChangeText(change), 0600);
  }
  if (err != 0) {
    WriteServiceLog(kLogFolderJournalWriteError, "WriteFolderChangeRecord",
                    LogText(dir.empty() ? InstancePath(kJournalFolder) : path).c_str(), strerror(err));
    return std::string();
  }
  return path;
}

void RemoveFolderChangeRecord(const std::string& record) {
  if (unlink(record.c_str()) != 0 && errno != ENOENT) {
    WriteServiceLog(kLogFolderRecordNotRemoved, "RemoveFolderChangeRecord", LogText(record).c_str(),
                    strerror(errno));
  }
}

std::vector<std::pair<std::string, FolderChange>> ReadFolderChangeRecords() {
  std::vector<std::pair<std::string, FolderChange>> records;
  const std::string dir = InstancePath(kJournalFolder);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return records;
  std::vector<std::string> names;
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (EndsWith(name, kRecordSuffix)) {
      names.push_back(name);
    } else if (name.find(std::string(kRecordSuffix) + ".") != std::string::npos) {
      unlink((dir + "/" + name).c_str());  // the temporary file of a write cut short
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    std::string text;
    FolderChange change;
    if (!ReadWholeFile(path, &text) || !ParseFolderChange(text, &change)) {
      WriteServiceLog(kLogFolderRecordUnreadable, "ReadFolderChangeRecords", LogText(path).c_str());
      continue;
    }
    records.emplace_back(path, std::move(change));
  }
  return records;
}

}  // namespace strova
