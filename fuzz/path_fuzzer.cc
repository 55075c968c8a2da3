// The resolution of client paths: a current directory and a path, both as a
// client sends them, through CheckDirPath and CheckFilePath against a real
// tree with links that lead out of it. Whatever they accept lies below the
// home directory: the physical path is the home directory and names, none of
// them empty, "." or "..", and none a link; nothing below Secret ("X") is
// usable; the virtual path of a result never climbs. A new file's name may
// be a link's, since links are invisible, but nothing opens through it.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_tree.h"
#include "platform/text.h"
#include "store/directory_manager.h"
#include "store/home_directory.h"

namespace strova {
namespace {

// True when `physical` is Secret or lies below it.
bool InSecret(const FuzzTree& tree, const std::string& physical) {
  std::string secret = LowerCase(tree.home()) + "/secret";
  std::string lower = LowerCase(physical);
  return lower.compare(0, secret.size(), secret) == 0 &&
         (lower.size() == secret.size() || lower[secret.size()] == '/');
}

// Checks a physical path that a check called usable; `last_may_be_missing`
// for a file that need not exist.
void CheckBelowHome(const FuzzTree& tree, const std::string& physical, bool last_may_be_missing) {
  const std::string& home = tree.home();
  if (physical.compare(0, home.size(), home) != 0) {
    std::fprintf(stderr, "outside the home directory: %s\n", physical.c_str());
    FUZZ_CHECK(false);
  }
  std::string rest = physical.substr(home.size());
  // Names follow the home directory's '/', each after a '/' of its own.
  std::string walked = home;
  size_t pos = 0;
  while (pos < rest.size()) {
    FUZZ_CHECK(rest[pos] == '/');
    size_t end = rest.find('/', pos + 1);
    if (end == std::string::npos) end = rest.size();
    std::string name = rest.substr(pos + 1, end - pos - 1);
    if (name.empty() || name == "." || name == "..") {
      std::fprintf(stderr, "name \"%s\" in %s\n", name.c_str(), physical.c_str());
      FUZZ_CHECK(false);
    }
    walked += "/" + name;
    struct stat st;
    bool last = end == rest.size();
    if (lstat(walked.c_str(), &st) != 0) {
      FUZZ_CHECK(last && last_may_be_missing);
    } else if (S_ISLNK(st.st_mode)) {
      // Links are invisible: a new file's name may be a link's, but nothing
      // opens through it.
      FUZZ_CHECK(last && last_may_be_missing);
      std::unique_ptr<File> file;
      FUZZ_CHECK(GetHomeFileSystem()->OpenFile(walked, FileSystem::OpenMode::kReadExisting, &file) != kFsSuccess);
      FUZZ_CHECK(GetHomeFileSystem()->OpenFile(walked, FileSystem::OpenMode::kWriteAppend, &file) != kFsSuccess);
    }
    pos = end;
  }
}

}  // namespace
}  // namespace strova

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace strova;
  // Built once; the tree goes away when the run ends.
  static FuzzTree fixture;
  static CDirectoryManager session;
  FuzzTree* tree = &fixture;
  CDirectoryManager* manager = &session;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  // Client text ends at its first zero byte (CommandLineOf); so does each
  // line here.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t newline = text.find('\n');
  std::string current = newline == std::string::npos ? std::string() : text.substr(0, newline);
  std::string path = newline == std::string::npos ? text : text.substr(newline + 1);
  current.resize(std::strlen(current.c_str()));
  path.resize(std::strlen(path.c_str()));

  manager->SetCurrentDir("/");
  std::string physical;
  int32_t authority = 0;
  if (!current.empty()) {
    int rc = manager->CheckDirPath(FuzzTree::kMember, current, true, &physical, true, &authority);
    if (rc == kPathUsable) {
      CheckBelowHome(*tree, physical, false);
      manager->ChangeCurrentDir(physical);
    }
  }
  FUZZ_CHECK(manager->GetCurrentDir().compare(0, 1, "/") == 0);
  FUZZ_CHECK(manager->GetCurrentDirOnDisk().compare(0, 1, "/") == 0);

  const bool empty_is_root = flags & 1;
  const bool must_exist = flags & 2;
  physical.clear();
  int rc = manager->CheckDirPath(FuzzTree::kMember, path, empty_is_root, &physical, true, &authority);
  if (rc == kPathUsable) {
    CheckBelowHome(*tree, physical, false);
    FUZZ_CHECK(!InSecret(*tree, physical));
    std::string virtual_path;
    manager->GetVirtualPath(physical, &virtual_path);
    FUZZ_CHECK(virtual_path.compare(0, 1, "/") == 0);
    FUZZ_CHECK(virtual_path.find("/../") == std::string::npos && !virtual_path.ends_with("/.."));
  }
  physical.clear();
  rc = manager->CheckFilePath(FuzzTree::kMember, path, must_exist, &authority, &physical);
  if (rc == kPathUsable) {
    CheckBelowHome(*tree, physical, !must_exist);
    // The authority is the containing folder's.
    FUZZ_CHECK(!InSecret(*tree, physical.substr(0, physical.rfind('/'))));
  }
  return 0;
}
