/*
 * Keeps the chosen directory, and whether one was chosen, in two function-local statics that
 * InitInstanceDirectory overwrites and the getters read without a lock. A directory from the
 * option or the environment is first made absolute and then given its trailing slash, so that
 * InstancePath can simply append a name.
 */
#include "platform/instance.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace strova {
namespace {

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

// Uses the working directory of this moment, so a later chdir does not move the instance: "data"
// under /srv becomes "/srv/data". If getcwd fails, the path stays relative.
std::string Absolute(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return dir;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return dir;
  return std::string(cwd) + "/" + dir;
}

std::string& Current() {
  static std::string dir = ExecutableDirectory();
  return dir;
}

bool& Chosen() {
  static bool chosen = false;
  return chosen;
}

// STROVA2_INSTANCE, the name the client reads too, else its older alias
// STROVA2D_INSTANCE; nullptr when neither is set.
const char* InstanceFromEnvironment() {
  for (const char* name : {"STROVA2_INSTANCE", "STROVA2D_INSTANCE"}) {
    // A variable set to an empty string counts as unset.
    if (const char* env = std::getenv(name); env && *env) return env;
  }
  return nullptr;
}

}  // namespace

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

void InitInstanceDirectory(const std::string& option) {
  const char* env = InstanceFromEnvironment();
  Chosen() = !option.empty() || env != nullptr;
  if (!option.empty()) {
    Current() = WithSlash(Absolute(option));
  } else if (env != nullptr) {
    Current() = WithSlash(Absolute(env));
  } else {
    Current() = ExecutableDirectory();
  }
}

bool InstanceDirectoryChosen() { return Chosen(); }

const std::string& InstanceDirectory() { return Current(); }

std::string InstancePath(std::string_view name) {
  return Current() + std::string(name);
}

}  // namespace strova
