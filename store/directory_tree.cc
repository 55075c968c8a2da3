#include "store/directory_tree.h"

#include <vector>

#include "platform/file_system.h"
#include "store/home_directory.h"

namespace strova {

int MakeDirectoryTree(const std::string& physical) {
  FileSystem* fs = GetHomeFileSystem();
  if (physical.empty() || fs == nullptr) return 0;
  const size_t home = GetHomeDirectoryText().size();
  // Each separator after the one that follows the home directory ends a level.
  for (size_t slash = physical.find('/', home + 1); slash != std::string::npos;
       slash = physical.find('/', slash + 1)) {
    fs->CreateDirectory(physical.substr(0, slash));  // an existing level fails harmlessly
  }
  return fs->CreateDirectory(physical) == kFsSuccess ? 1 : 0;
}

namespace {

// One directory being emptied: its entries as listed, and the next to remove.
struct OpenLevel {
  std::string path;
  std::vector<FileEntry> entries;
  size_t next = 0;
};

}  // namespace

int DeleteDirectoryTree(const std::string& physical) {
  FileSystem* fs = GetHomeFileSystem();
  FileEntry entry;
  if (physical.empty() || fs == nullptr || fs->GetEntry(physical, &entry) != kFsSuccess) return 0;
  if (entry.type != EntryType::kDirectory) return fs->DeleteFile(physical) == kFsSuccess ? 1 : 0;

  // Walked with a stack of its own rather than by recursion, so that a tree
  // of any depth cannot exhaust the worker thread's stack.
  std::vector<OpenLevel> levels(1);
  levels[0].path = physical;
  if (fs->ListDirectory(physical, &levels[0].entries) != kFsSuccess) return 0;
  while (!levels.empty()) {
    OpenLevel& level = levels.back();
    if (level.next < level.entries.size()) {
      const FileEntry& next = level.entries[level.next++];
      std::string path = level.path + "/" + next.name;
      if (next.type != EntryType::kDirectory) {
        if (fs->DeleteFile(path) != kFsSuccess) return 0;
        continue;
      }
      OpenLevel below;
      below.path = std::move(path);
      if (fs->ListDirectory(below.path, &below.entries) != kFsSuccess) return 0;
      levels.push_back(std::move(below));  // `level` and `next` are not used past here
      continue;
    }
    if (fs->RemoveDirectory(level.path) != kFsSuccess) return 0;
    levels.pop_back();
  }
  return 1;
}

}  // namespace strova
