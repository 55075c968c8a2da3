#include "store/directory_manager.h"

#include <vector>

#include "db/folder_authority.h"
#include "store/folder_permission.h"
#include "store/home_directory.h"
#include "store/path_forms.h"
#include "store/pending_uploads.h"

namespace strova {

CDirectoryManager::CDirectoryManager() { FillHomeDirectory(); }

CDirectoryManager::~CDirectoryManager() = default;

void CDirectoryManager::SetCurrentDir(const std::string& dir) {
  m_strCurrentDir = dir;
  m_strCurrentDirOnDisk = dir;
}

void CDirectoryManager::ChangeCurrentDir(const std::string& physical) {
  GetVirtualPath(physical, &m_strCurrentDir);
  m_strCurrentDirOnDisk = VirtualPathOf(GetHomeDirectoryText(), physical);
}

std::string CDirectoryManager::GetHomeDirectory() const { return GetHomeDirectoryText(); }

namespace {

// How many directories of a path walk stay open at once. A level further up
// is opened again from the root when ".." climbs back to it, so a deep tree
// cannot use up the descriptors that all sessions and connections share.
constexpr size_t kOpenLevels = 32;

// One level per name walked so far: where its name ends in the physical path
// the walk builds (one text all levels share, so that a long path costs
// memory in proportion to its length) and, for an existing directory among
// the deepest kOpenLevels, the open directory in which the next name is
// looked up.
struct PathLevel {
  size_t end = 0;
  bool exists = false;
  bool is_dir = false;
  std::unique_ptr<Directory> dir;
};

// Opens the directories of the deepest kOpenLevels levels again, walking
// down from the root by their names in `physical` (links are never
// followed). A level that cannot be opened any more stays closed, and so do
// those below.
void ReopenLevels(FileSystem* fs, const std::string& physical, std::vector<PathLevel>* levels) {
  const size_t keep_from = levels->size() > kOpenLevels ? levels->size() - kOpenLevels : 0;
  std::unique_ptr<Directory> passing;  // a level above the window, open only to reach the next
  Directory* parent = nullptr;
  for (size_t i = 0; i < levels->size(); ++i) {
    PathLevel& level = (*levels)[i];
    std::unique_ptr<Directory> dir;
    if (i == 0) {
      dir = fs != nullptr ? fs->OpenRoot() : nullptr;
    } else if (parent != nullptr && level.is_dir) {
      const size_t begin = (*levels)[i - 1].end + 1;  // after the '/'
      dir = parent->OpenSubdirectory(physical.substr(begin, level.end - begin));
    }
    parent = dir.get();
    if (i >= keep_from) {
      level.dir = std::move(dir);
    } else {
      passing = std::move(dir);
    }
  }
}

}  // namespace

int CDirectoryManager::GetRealPath(const std::string& virtual_path, std::string* physical) {
  const std::string path = NormaliseSlashes(virtual_path);
  if (path.empty() || path[0] != '/') return 0;

  FileSystem* fs = GetHomeFileSystem();
  std::string walked = GetHomeDirectoryText();
  std::vector<PathLevel> levels(1);
  levels[0].end = walked.size();
  levels[0].dir = fs != nullptr ? fs->OpenRoot() : nullptr;
  levels[0].exists = levels[0].is_dir = levels[0].dir != nullptr;
  int result = levels[0].exists ? 1 : 0;

  size_t pos = 0;
  std::string name;
  std::string on_disk;
  while (NextPathName(path, '/', &pos, &name)) {
    if (name == "..") {
      // Never above the home directory.
      if (levels.size() > 1) levels.pop_back();
      walked.resize(levels.back().end);
      if (!levels.back().exists) result = 0;
      if (levels.back().is_dir && levels.back().dir == nullptr) ReopenLevels(fs, walked, &levels);
      continue;
    }
    Directory* parent = levels.back().dir.get();
    EntryType type = parent != nullptr ? parent->Find(name, &on_disk) : EntryType::kMissing;
    PathLevel next;
    walked += '/';
    if (type == EntryType::kMissing) {
      walked += name;  // the client's text
      result = 0;
    } else {
      walked += on_disk;
      next.exists = true;
      next.is_dir = type == EntryType::kDirectory;
      if (next.is_dir) next.dir = parent->OpenSubdirectory(on_disk);
    }
    next.end = walked.size();
    levels.push_back(std::move(next));
    if (levels.size() > kOpenLevels) levels[levels.size() - 1 - kOpenLevels].dir.reset();
  }
  *physical = std::move(walked);
  return result;
}

int CDirectoryManager::GetVirtualPath(const std::string& physical,
                                      std::string* virtual_path) const {
  *virtual_path = VirtualPathOf(LowerCase(GetHomeDirectoryText()), LowerCase(physical));
  return 1;
}

int CDirectoryManager::CheckDirPath(int32_t member_key, const std::string& path,
                                    bool empty_is_root, std::string* physical,
                                    bool check_authority, int32_t* authority) {
  std::string dir = NormaliseSlashes(path);
  TrimTrailingSlashes(&dir);
  if (dir.empty()) {
    if (!empty_is_root) return kPathDirNotFound;
    dir = "/";
  }
  if (dir[0] != '/') {
    std::string current = m_strCurrentDirOnDisk;
    if (current.empty() || current.back() != '/') current += '/';
    dir = current + dir;
  }
  if (GetRealPath(dir, physical) == 0) return kPathDirNotFound;
  if (check_authority) {
    bool unread = false;
    int32_t value = GetFolderAuthority(member_key, *physical, &unread);
    if (authority != nullptr) *authority = value;
    if (unread) return kPathUnread;
    if (value == AUTHORITY_NOACCESS) return kPathNoAccess;
  }
  return kPathUsable;
}

int CDirectoryManager::CheckFilePath(int32_t member_key, const std::string& path,
                                     bool must_exist, int32_t* authority,
                                     std::string* physical) {
  std::string file = NormaliseSlashes(path);
  TrimTrailingSlashes(&file);
  if (file.empty()) return kPathFileNotFound;

  std::string folder;
  std::string name;
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) {
    folder = m_strCurrentDirOnDisk;
    name = file;
  } else if (file[0] == '/') {
    folder = file.substr(0, slash);
    name = file.substr(slash + 1);
  } else {
    std::string current = m_strCurrentDirOnDisk;
    TrimTrailingSlashes(&current);
    folder = current + "/" + file.substr(0, slash);
    TrimTrailingSlashes(&folder);
    name = file.substr(slash + 1);
  }
  if (folder.empty()) folder = "/";
  // "." and ".." name a directory (at the root, the home's parent), never a
  // file that could be opened, created or renamed.
  if (name == "." || name == "..") return kPathFileNotFound;
  // Nor is one of the service's own hidden files, to reach or to create (the
  // names of a folder path lose their leading dots, so none can name one).
  if (IsReservedName(name)) return kPathFileNotFound;

  std::string folder_physical;
  if (GetRealPath(folder, &folder_physical) == 0) return kPathFileNotFound;

  // The name as on disk when an entry of that name exists in another case.
  FileSystem* fs = GetHomeFileSystem();
  FileEntry entry;
  bool exists = fs->GetEntry(folder_physical + "/" + name, &entry) == kFsSuccess;
  *physical = folder_physical + "/" + (exists ? entry.name : name);
  if (must_exist && (!exists || entry.type == EntryType::kDirectory)) return kPathFileNotFound;

  bool unread = false;
  int32_t value = GetFolderAuthority(member_key, folder_physical, &unread);
  if (authority != nullptr) *authority = value;
  if (unread) return kPathUnread;
  return value == AUTHORITY_NOACCESS ? kPathNoAccess : kPathUsable;
}

}  // namespace strova
