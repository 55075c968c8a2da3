#include "store/home_directory.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/registry.h"

namespace strova {

const char kHomeDirectoryValue[] = "Home Directory";

namespace {

struct HomeState {
  std::mutex mutex;
  std::string home;
  std::unique_ptr<FileSystem> fs;
};

// The state is allocated once and not freed, so it can still be read while static objects are
// destroyed at exit.
HomeState& State() {
  static HomeState* state = new HomeState;
  return *state;
}

// The service user's own folder, standing in for the documents folder of
// the account; empty when it cannot be determined.
std::string DocumentsFolder() {
  const char* home = getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof(buf), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // pw_dir points into buf, so it is copied into the result before buf goes out of scope.
    return found->pw_dir;
  }
  return std::string();
}

}  // namespace

std::string DefaultHomeDirectory(const std::string& documents) {
  std::string home = documents;
  // "/home/ann" and "/home/ann/" both lead to "/home/ann/Strova Files/"; an empty folder leads to
  // "/Strova Files/".
  if (home.empty() || home.back() != '/') home += '/';
  return home + "Strova Files/";
}

void FillHomeDirectory() {
  HomeState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.home.empty()) return;

  std::string home;
  {
    CRegistry reg;
    if (reg.Open(kServiceKeyPath) && reg.ReadString(kHomeDirectoryValue, &home) && !home.empty()) {
      state.home = home;
    }
  }
  if (state.home.empty()) {
    home = DefaultHomeDirectory(DocumentsFolder());
    mkdir(home.c_str(), 0777);
    CRegistry reg;
    if (reg.Open(kServiceKeyPath)) reg.WriteString(kHomeDirectoryValue, home);
    state.home = home;
  }
  state.fs = NewPosixFileSystem(state.home);
}

const std::string& GetHomeDirectoryText() { return State().home; }

FileSystem* GetHomeFileSystem() { return State().fs.get(); }

void SetHomeFileSystem(std::unique_ptr<FileSystem> fs) {
  HomeState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Must come before the move, which leaves fs null.
  state.home = fs->Root();
  state.fs = std::move(fs);
}

}  // namespace strova
