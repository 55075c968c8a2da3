#include "service/service_unit.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "platform/registry.h"
#include "platform/instance.h"
#include "platform/registry_file.h"
#include "service/server_info.h"
#include "service/service_key.h"
#include "service/unit_template.h"
#include "store/home_directory.h"

namespace strova {
namespace {

constexpr uint32_t kDefaultPort = 55053;
// Command connection, data listening socket and connection, splice pipe (two),
// transfer file, with room to spare.
constexpr uint64_t kFilesPerClient = 8;
constexpr uint64_t kProcessFiles = 1024;
constexpr uint64_t kMinimumFileLimit = 65536;
// What a stop takes beyond its grace time: the data servers wait up to 10 s
// for their sessions, the clients' last replies up to 1 s, a group map load
// under way for its database.
constexpr uint64_t kStopCloseSeconds = 30;

// A word of ExecStart inside double quotes: systemd's escapes for quotes and
// backslashes, and doubled "%" and "$" so that no specifier or variable is
// expanded.
std::string QuoteForExec(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '%' || c == '$') out.push_back(c);
    out.push_back(c);
  }
  return out + "\"";
}

// A path of a path list (ReadWritePaths) inside double quotes; `prefix` ("-":
// a missing path is ignored) goes inside the quotes. Only "%" is special there.
std::string QuotePath(const std::string& prefix, const std::string& path) {
  std::string out = "\"" + prefix;
  for (char c : path) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '%') out.push_back(c);
    out.push_back(c);
  }
  return out + "\"";
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a value that itself contains the placeholder
  // cannot make the loop endless.
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

std::string WithoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Compares text only. The prefix must end at a slash, so "/home2" is not within "/home"; dir must
// not be empty.
bool IsWithin(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         (dir.back() == '/' || path[dir.size()] == '/'));
}

bool AnyWithin(const std::vector<std::string>& paths, std::initializer_list<const char*> dirs) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
    return std::any_of(dirs.begin(), dirs.end(), [&](const char* dir) { return IsWithin(path, dir); });
  });
}

std::string FolderOf(const std::string& file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : file.substr(0, slash);
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, hence the use of the returned length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The account's name and home folder; the number as the name when the
// account has no entry.
void Account(uid_t uid, std::string* name, std::string* home) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  // Zero with a null result means no such account. The strings found point into buf, so they are
  // copied out before returning.
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
    *name = found->pw_name;
    *home = found->pw_dir != nullptr ? found->pw_dir : "";
    return;
  }
  *name = std::to_string(uid);
  home->clear();
}

}  // namespace

uint64_t OpenFileLimit(uint32_t max_user_count) {
  // The floor holds up to 8064 users: 1024 + 8 * 8064 = 65536.
  return std::max(kMinimumFileLimit, kProcessFiles + kFilesPerClient * max_user_count);
}

uint64_t StopTimeoutSeconds(uint32_t grace_seconds) { return uint64_t{grace_seconds} + kStopCloseSeconds; }

std::string ServiceUnitText(const UnitSettings& s) {
  std::string text = kServiceUnitTemplate;
  std::string exec = QuoteForExec(s.executable) + " --instance " + QuoteForExec(s.instance_dir);
  if (!s.registry_file.empty()) exec += " --registry " + QuoteForExec(s.registry_file);
  ReplaceAll(&text, "\"@STROVA2D_EXE@\" --instance \"@STROVA2D_INSTANCE@\"", exec);

  std::vector<std::string> writable = {s.instance_dir};
  std::string writable_text = QuotePath("", s.instance_dir);
  const std::string home = WithoutTrailingSlash(s.home_directory);
  const std::string registry_dir = s.registry_file.empty() ? std::string() : FolderOf(s.registry_file);
  for (const std::string& dir : {registry_dir, home}) {
    if (dir.empty() || IsWithin(dir, s.instance_dir)) continue;
    writable.push_back(dir);
    writable_text += " " + QuotePath("-", dir);
  }
  // The program and every folder the service writes must stay visible: below
  // the homes they are shown read-only (ReadWritePaths still lets the service
  // write its own), and below a temporary folder they live in the host's one.
  std::vector<std::string> used = writable;
  used.push_back(FolderOf(s.executable));
  const bool below_homes = AnyWithin(used, {"/home", "/root", "/run/user"});
  const bool below_tmp = AnyWithin(used, {"/tmp", "/var/tmp"});
  ReplaceAll(&text, "@STROVA2D_WRITABLE@", writable_text);
  ReplaceAll(&text, "@STROVA2D_PROTECT_HOME@", below_homes ? "read-only" : "yes");
  ReplaceAll(&text, "@STROVA2D_PRIVATE_TMP@", below_tmp ? "no" : "yes");
  ReplaceAll(&text, "@STROVA2D_USER@", s.user);
  ReplaceAll(&text, "@STROVA2D_NOFILE@", std::to_string(OpenFileLimit(s.max_user_count)));
  ReplaceAll(&text, "@STROVA2D_STOP_TIMEOUT@", std::to_string(StopTimeoutSeconds(s.stop_grace_seconds)));
  ReplaceAll(&text, "@STROVA2D_CAPABILITIES@",
             s.port > 1023 ? "CapabilityBoundingSet="
                           : "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\nAmbientCapabilities=CAP_NET_BIND_SERVICE");
  return text;
}

UnitSettings CurrentUnitSettings() {
  UnitSettings s;
  s.executable = ExecutablePath();
  s.instance_dir = WithoutTrailingSlash(InstanceDirectory());
  const std::string& registry = ProcessRegistryFile().path();
  if (registry != InstancePath("registry.reg")) s.registry_file = registry;

  struct stat st;
  const uid_t owner = stat(s.instance_dir.c_str(), &st) == 0 ? st.st_uid : geteuid();
  std::string account_home;
  Account(owner, &s.user, &account_home);

  CRegistry key;
  const bool open = key.Open(kServiceKeyPath);
  if (!open || !key.ReadString(kHomeDirectoryValue, &s.home_directory) || s.home_directory.empty()) {
    s.home_directory = DefaultHomeDirectory(account_home);
  }
  if (!open || !key.ReadNumber("Serverport", &s.port)) s.port = kDefaultPort;
  if (!open || !key.ReadNumber("Maximum user count", &s.max_user_count)) {
    s.max_user_count = 2 * ReadServerInfoUserCount();
  }
  if (!open || !key.ReadNumber(kStopGraceSetting, &s.stop_grace_seconds)) {
    s.stop_grace_seconds = kDefaultStopGraceSeconds;
  }
  return s;
}

}  // namespace strova
