/*
 * Keeps the two parts of an installation in step: the AppID keys in the registry file, and the
 * systemd unit with its boot link. RegisterServer clears an existing unit through Uninstall,
 * writes the keys and, for a service, calls Install last; UnregisterServer deletes the keys first,
 * then the unit. The paths are worked out anew from STROVA2D_UNIT_DIR on each call, so the
 * variable must stay the same throughout a run. systemctl is run only when ManagesSystemUnits
 * allows it, and its result changes no outcome here.
 */
#include "service/service_registration.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry_file.h"
#include "service/service_module.h"
#include "service/service_unit.h"

extern char** environ;

namespace strova {
namespace {

// The same GUID stands in kAppIdPath and in kAppIdKey of service_module.h; a change must reach all
// three, or the LocalService mark is written under a key the others do not name.
constexpr char kAppId[] = "{5D1C0E7A-9B34-4F21-A6C8-3E70B2D9F415}";
constexpr char kAppIdPath[] = "HKEY_CLASSES_ROOT\\AppID\\{5D1C0E7A-9B34-4F21-A6C8-3E70B2D9F415}";
constexpr char kExeAppIdPath[] = "HKEY_CLASSES_ROOT\\AppID\\Brel_Strova2D.EXE";
constexpr char kUnitName[] = "Brel_Strova2D.service";

void ShowMessage(const char* text) { std::fprintf(stderr, "%s: %s\n", kServiceName, text); }

// What a registration did, for the administrator who ran it.
void Tell(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

std::string UnitPath() { return UnitDirectory() + "/" + kUnitName; }

// Where enabling links the unit so that it starts at boot.
std::string WantsLinkPath() { return UnitDirectory() + "/multi-user.target.wants/" + kUnitName; }

// lstat does not follow links, so a unit path that is a symlink with a missing target still counts
// as present and can be removed.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// systemd is told about unit changes only for the system's own unit
// directory while systemd runs; a directory named by STROVA2D_UNIT_DIR is
// left to whoever uses it.
bool ManagesSystemUnits() {
  const char* dir = std::getenv("STROVA2D_UNIT_DIR");
  return (dir == nullptr || *dir == '\0') && Exists("/run/systemd/system");
}

// Runs systemctl with `args`; true when it exited with 0.
bool Systemctl(std::vector<std::string> args) {
  std::vector<char*> argv;
  static char program[] = "systemctl";
  argv.push_back(program);
  // The pointers lead into `args`, which is taken by value: the strings are writable and outlive
  // the spawn call.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // A signal can interrupt the wait; it is repeated so that the child is reaped and its status
  // read.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Keeps a lone "/" as it is: "/srv/units//" becomes "/srv/units", "/" stays "/".
std::string WithoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

std::string UnitDirectory() {
  const char* dir = std::getenv("STROVA2D_UNIT_DIR");
  return dir != nullptr && *dir != '\0' ? WithoutTrailingSlash(dir) : "/etc/systemd/system";
}

int32_t RegisterServer(bool as_service) {
  // A unit left by an older installation (perhaps of another file) goes first.
  const bool had_unit = Exists(UnitPath());
  // Uninstall stands first in the condition so that it runs for both kinds of registration. It
  // also returns true when there was no unit, hence the separate had_unit taken beforehand.
  if (Uninstall() && had_unit && !as_service) Tell("Removed the unit " + UnitPath() + " (stopped and disabled).");
  int32_t status = ProcessRegistryFile().Update([as_service](RegistryData* data) {
    data->SetValue(kAppIdPath, "", kRegSz, RegistryStringData(kServiceName));
    data->SetValue(kExeAppIdPath, "AppID", kRegSz, RegistryStringData(kAppId));
    // Removed in both cases, so that going from service to console leaves no service mark behind;
    // the service case sets it again below.
    data->DeleteValue(kAppIdPath, "LocalService");
    if (as_service) {
      data->SetValue(kAppIdPath, "LocalService", kRegSz, RegistryStringData(kServiceName));
      data->SetValue(kAppIdPath, "ServiceParameters", kRegSz, RegistryStringData("-Service"));
    }
    return kRegistrySuccess;
  });
  if (status != kRegistrySuccess) {
    std::fprintf(stderr, "%s: the registry file %s cannot be written (error %d)\n", kServiceName,
                 ProcessRegistryFile().path().c_str(), static_cast<int>(status));
    return status;
  }
  // As on Windows, a failed installation does not fail the registration: the
  // AppID marks stay written.
  if (!as_service) {
    Tell("Registered in " + ProcessRegistryFile().path() + " to run in the console.");
    return 0;
  }
  Tell("Registered in " + ProcessRegistryFile().path() + " as the service " + kServiceName + ".");
  if (Install()) {
    Tell("Wrote the unit " + UnitPath() + " and enabled it: it starts at boot.");
    Tell(ManagesSystemUnits() ? std::string("To start it now, run: systemctl start ") + kUnitName
                              : std::string("systemd was not told of it: where it is used, run: "
                                            "systemctl daemon-reload && systemctl start ") + kUnitName);
  }
  return 0;
}

int32_t UnregisterServer() {
  bool had_keys = false;
  ProcessRegistryFile().Update([&had_keys](RegistryData* data) {
    // Two separate results, because joining the calls with || would skip the second deletion once
    // the first succeeded.
    const bool had_app_id = data->DeleteKey(kAppIdPath);
    const bool had_exe = data->DeleteKey(kExeAppIdPath);
    had_keys = had_app_id || had_exe;
    return kRegistrySuccess;
  });
  const bool had_unit = Exists(UnitPath());
  const bool unit_removed = Uninstall() && had_unit;
  if (had_keys) Tell("Removed the registration keys from " + ProcessRegistryFile().path() + ".");
  if (unit_removed) Tell("Removed the unit " + UnitPath() + " (stopped and disabled).");
  if (!had_keys && !had_unit) Tell("Nothing was registered.");
  return 0;
}

bool Install() {
  if (Exists(UnitPath())) return true;
  std::string text = ServiceUnitText(CurrentUnitSettings());
  // Written beside the unit and then renamed over it, so that a failed write never leaves a
  // partial unit under the real name.
  std::string temp = UnitPath() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, because buffered data may only fail to reach the disk at this
    // point.
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      ShowMessage("Couldn't create service");
      return false;
    }
  }
  if (std::rename(temp.c_str(), UnitPath().c_str()) != 0) {
    std::remove(temp.c_str());
    ShowMessage("Couldn't create service");
    return false;
  }
  // Enabled: linked into multi-user.target so that it starts at boot.
  ::mkdir((UnitDirectory() + "/multi-user.target.wants").c_str(), 0755);
  // A link that is already there is accepted. The mkdir result needs no check: if the folder is
  // missing, symlink fails here.
  if (symlink(UnitPath().c_str(), WantsLinkPath().c_str()) != 0 && errno != EEXIST) {
    ShowMessage("Couldn't create service");
    return false;
  }
  if (ManagesSystemUnits()) Systemctl({"daemon-reload"});
  return true;
}

bool Uninstall() {
  if (!Exists(UnitPath())) return true;
  if (ManagesSystemUnits()) Systemctl({"stop", kUnitName});  // the result is not examined
  // The boot link goes first. If it cannot be removed, the unit file stays, so a later call still
  // passes the Exists check and tries again; a link already gone (ENOENT) does not stop that.
  if ((unlink(WantsLinkPath().c_str()) != 0 && errno != ENOENT) || unlink(UnitPath().c_str()) != 0) {
    ShowMessage("Service could not be deleted");
    return false;
  }
  if (ManagesSystemUnits()) Systemctl({"daemon-reload"});
  return true;
}

}  // namespace strova
