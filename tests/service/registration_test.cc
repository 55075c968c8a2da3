/*
 * Checks what registering and unregistering the service leaves behind: the AppID values in the
 * registry file, the systemd unit with its link, and the messages on stdout and stderr. The
 * fixture points the instance directory and the unit directory at a temporary folder, so
 * RegisterServer and UnregisterServer run for real without touching the machine's own units. Tests
 * without the fixture call ServiceUnitText directly, changing a few fields of PackagedSettings and
 * picking single lines out of the text with Line. The last test joins both halves: values in the
 * registry file must arrive in the unit that RegisterServer writes.
 */
#include "service/service_registration.h"

#include <pwd.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/registry.h"
#include "platform/instance.h"
#include "platform/registry_file.h"
#include "service/service_unit.h"
#include "tests/service/test_support.h"

namespace strova {
namespace {

constexpr char kAppIdKey[] = "AppID\\{5D1C0E7A-9B34-4F21-A6C8-3E70B2D9F415}";

// A uid without a passwd entry, as is common in containers, gives its decimal number instead of a
// name. The name is copied into the returned string at once, because getpwuid may reuse its buffer
// on the next call.
std::string Account(uid_t uid) {
  struct passwd* pw = getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitInstanceDirectory(dir_.path());
    InitRegistryFile("");
    std::filesystem::create_directory(units_);
    setenv("STROVA2D_UNIT_DIR", units_.c_str(), 1);
  }
  // The environment belongs to the whole process, so the variable would otherwise reach later
  // tests, as would the bad path set by FailedInstallKeepsTheMarks.
  void TearDown() override { unsetenv("STROVA2D_UNIT_DIR"); }

  // Gives "(missing)" both when the key does not open and when the value cannot be read, so a
  // failed comparison prints something readable; use KeyExists to ask about the key alone.
  std::string AppIdString(const char* key, const char* name) {
    CRegistry reg(RegistryRoot::kClassesRoot);
    std::string value;
    if (!reg.Open(key) || !reg.ReadString(name, &value)) return "(missing)";
    return value;
  }
  bool KeyExists(const char* key) {
    CRegistry reg(RegistryRoot::kClassesRoot);
    return reg.Open(key);
  }
  std::string Unit() const { return units_ + "/Brel_Strova2D.service"; }
  // systemd counts a unit as enabled for boot through this link in the target's .wants directory.
  std::string WantsLink() const { return units_ + "/multi-user.target.wants/Brel_Strova2D.service"; }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::string units_ = dir_.File("units");
};

// One sequence on one instance, where each call works on what the call before it left: service,
// service again, console, nothing.
TEST_F(RegistrationTest, ServiceThenRegServerThenUnregServer) {
  ASSERT_EQ(RegisterServer(true), 0);
  EXPECT_EQ(AppIdString(kAppIdKey, ""), "Brel_Strova2D");
  EXPECT_EQ(AppIdString(kAppIdKey, "LocalService"), "Brel_Strova2D");
  EXPECT_EQ(AppIdString(kAppIdKey, "ServiceParameters"), "-Service");
  EXPECT_EQ(AppIdString("AppID\\Brel_Strova2D.EXE", "AppID"), "{5D1C0E7A-9B34-4F21-A6C8-3E70B2D9F415}");
  std::string unit = ReadFileBytes(Unit());
  EXPECT_NE(unit.find("ExecStart=\""), std::string::npos) << unit;
  // The unit names the directory without the trailing slash of InstanceDirectory(), hence the
  // substr. The newline right after the closing quote also shows that no --registry option
  // follows.
  EXPECT_NE(unit.find("\" --instance \"" + InstanceDirectory().substr(0, InstanceDirectory().size() - 1) +
                      "\"\n"),
            std::string::npos)
      << unit;
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report the unit file instead.
  ASSERT_EQ(lstat(WantsLink().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Registering again replaces the unit.
  ASSERT_EQ(RegisterServer(true), 0);
  EXPECT_TRUE(std::filesystem::exists(Unit()));

  // Registering for the console takes back only what made it a service: LocalService, the unit and
  // its link go, while the AppID key keeps its name.
  ASSERT_EQ(RegisterServer(false), 0);
  EXPECT_EQ(AppIdString(kAppIdKey, "LocalService"), "(missing)");
  EXPECT_EQ(AppIdString(kAppIdKey, ""), "Brel_Strova2D");
  EXPECT_FALSE(std::filesystem::exists(Unit()));
  // exists() would follow the link and also be false for one left dangling after the unit was
  // removed, so the link itself is asked for.
  EXPECT_FALSE(std::filesystem::is_symlink(WantsLink()));

  ASSERT_EQ(UnregisterServer(), 0);
  EXPECT_FALSE(KeyExists(kAppIdKey));
  EXPECT_FALSE(KeyExists("AppID\\Brel_Strova2D.EXE"));
}

// Unregistering is idempotent: finding nothing to remove counts as success and leaves stderr
// empty.
TEST_F(RegistrationTest, UnregServerWithNothingRegisteredSucceeds) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(UnregisterServer(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Each registration says on stdout what it wrote or removed and, for a
// service, what to run next.
TEST_F(RegistrationTest, EachRegistrationSaysWhatItDid) {
  const std::string registry = ProcessRegistryFile().path();
  const std::string service = "Registered in " + registry + " as the service Brel_Strova2D.\n"
                              "Wrote the unit " + Unit() + " and enabled it: it starts at boot.\n"
                              "systemd was not told of it: where it is used, run: systemctl daemon-reload && "
                              "systemctl start Brel_Strova2D.service\n";
  // The order matters, because the expected text depends on the state left by the step before:
  // "RegServer" reports a removed unit only since "Service" wrote one, and the second
  // "UnregServer" finds nothing.
  struct Step {
    const char* name;
    std::function<int32_t()> run;
    std::string out;
  } steps[] = {
      {"Service", [] { return RegisterServer(true); }, service},
      {"RegServer", [] { return RegisterServer(false); },
       "Removed the unit " + Unit() + " (stopped and disabled).\n"
       "Registered in " + registry + " to run in the console.\n"},
      // The unit of an earlier registration is replaced without a word.
      {"Service again", [] { return RegisterServer(true); }, service},
      {"Service once more", [] { return RegisterServer(true); }, service},
      {"UnregServer", [] { return UnregisterServer(); },
       "Removed the registration keys from " + registry + ".\n"
       "Removed the unit " + Unit() + " (stopped and disabled).\n"},
      {"UnregServer again", [] { return UnregisterServer(); }, "Nothing was registered.\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both streams are captured anew for each step, so output of one step cannot satisfy the
    // expectation of the next.
    EXPECT_EQ(step.run(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), step.out);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

// A unit that cannot be written, here because its directory does not exist, is reported on stderr
// only: RegisterServer still returns 0 and the registry values stay.
TEST_F(RegistrationTest, FailedInstallKeepsTheMarks) {
  setenv("STROVA2D_UNIT_DIR", (dir_.File("no/such/dir")).c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RegisterServer(true), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Couldn't create service"), std::string::npos);
  EXPECT_EQ(AppIdString(kAppIdKey, "LocalService"), "Brel_Strova2D");
}

// The baseline that the unit text tests vary. Its home directory lies inside the instance
// directory, so by itself it adds no second entry to ReadWritePaths.
UnitSettings PackagedSettings() {
  UnitSettings s;
  s.executable = "/usr/bin/strova2d";
  s.instance_dir = "/var/lib/strova2d";
  s.user = "strova2d";
  s.home_directory = "/var/lib/strova2d/files/";
  s.port = 55053;
  s.max_user_count = 140;
  s.stop_grace_seconds = 60;
  return s;
}

// Returns the first line that sets the name, without its newline. Searching from the preceding
// newline keeps a name from matching the tail of a longer one. In "[Service]\nUser=strova2d\n" the
// match is at 9, the line starts at 10 and the next newline is at 23, which gives the 13
// characters "User=strova2d".
std::string Line(const std::string& unit, const std::string& name) {
  size_t at = unit.find("\n" + name + "=");
  if (at == std::string::npos) return "(missing)";
  at += 1;
  return unit.substr(at, unit.find('\n', at) - at);
}

// The instance path holds the characters systemd treats specially. In both settings the quote gets
// a backslash and the percent sign, which starts a specifier, is doubled. The dollar sign is
// doubled in ExecStart only, where systemd expands variables; in ReadWritePaths it stays single.
TEST(ServiceUnitTextTest, FillsAndQuotesTheCommandLine) {
  UnitSettings s = PackagedSettings();
  s.executable = "/opt/strova 2/strova2d";
  s.instance_dir = "/srv/a\"b%c$d";
  s.home_directory = s.instance_dir + "/files";
  std::string unit = ServiceUnitText(s);
  EXPECT_NE(unit.find("ExecStart=\"/opt/strova 2/strova2d\" --instance \"/srv/a\\\"b%%c$$d\"\n"),
            std::string::npos)
      << unit;
  EXPECT_EQ(Line(unit, "ReadWritePaths"), "ReadWritePaths=\"/srv/a\\\"b%%c$d\"");
  for (const char* line : {"Type=notify\n", "Restart=on-failure\n", "After=network-online.target\n",
                           "Wants=network-online.target\n", "WantedBy=multi-user.target\n", "User=strova2d\n",
                           "NoNewPrivileges=yes\n", "ProtectSystem=strict\n", "PrivateTmp=yes\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  // No placeholder of the unit's template may be left in the finished text.
  EXPECT_EQ(unit.find("@STROVA2D"), std::string::npos);
  s = PackagedSettings();
  s.registry_file = "/etc/strova/r.reg";
  std::string with_registry = ServiceUnitText(s);
  EXPECT_NE(with_registry.find("--instance \"/var/lib/strova2d\" --registry \"/etc/strova/r.reg\"\n"),
            std::string::npos);
}

// The sandbox follows the instance: what it may write, whether the homes
// stay hidden, the capability a low port needs, the open file limit; and
// systemd waits for a stop longer than its grace time.
TEST(ServiceUnitTextTest, SandboxFollowsTheSettings) {
  struct Case {
    const char* name;
    std::string registry;
    std::string home;
    uint32_t port;
    uint32_t max_users;
    std::vector<std::string> lines;
    // The cases that leave this out get the 60 seconds of PackagedSettings.
    uint32_t grace = 60;
  };
  // The numbers follow from the settings. TimeoutStopSec is the grace time plus 30: 60 gives 90, 0
  // gives 30. LimitNOFILE fits 8 per user plus 1024, but not below 65536: 10000 users give 81024,
  // while 140 would give only 2144. A path outside the instance directory is added with a leading
  // "-", which lets systemd ignore it when it does not exist; for a registry file that is its
  // directory. Port 1024 is the lowest that needs no capability.
  const Case cases[] = {
      {"packaged", "", "/var/lib/strova2d/files/", 55053, 140,
       {"ReadWritePaths=\"/var/lib/strova2d\"", "ProtectHome=yes", "CapabilityBoundingSet=", "LimitNOFILE=65536",
        "TimeoutStopSec=90"}},
      {"home elsewhere", "", "/srv/Strova Files/", 1024, 10000,
       {"ReadWritePaths=\"/var/lib/strova2d\" \"-/srv/Strova Files\"", "ProtectHome=yes", "CapabilityBoundingSet=",
        "LimitNOFILE=81024"}},
      {"long grace", "", "/var/lib/strova2d/files", 55053, 140, {"TimeoutStopSec=630"}, 600},
      {"no grace", "", "/var/lib/strova2d/files", 55053, 140, {"TimeoutStopSec=30"}, 0},
      {"home below /home", "", "/home/ann/Strova Files", 55053, 140,
       {"ReadWritePaths=\"/var/lib/strova2d\" \"-/home/ann/Strova Files\"", "ProtectHome=read-only"}},
      {"registry outside", "/etc/strova/r.reg", "/var/lib/strova2d/files", 55053, 140,
       {"ReadWritePaths=\"/var/lib/strova2d\" \"-/etc/strova\"", "ProtectHome=yes"}},
      {"low port", "", "/var/lib/strova2d/files", 21, 140,
       {"CapabilityBoundingSet=CAP_NET_BIND_SERVICE", "AmbientCapabilities=CAP_NET_BIND_SERVICE"}},
      // A name that merely begins like the instance directory lies outside it.
      {"look-alike", "", "/var/lib/strova2d-files", 55053, 140,
       {"ReadWritePaths=\"/var/lib/strova2d\" \"-/var/lib/strova2d-files\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitSettings s = PackagedSettings();
    s.registry_file = c.registry;
    s.home_directory = c.home;
    s.port = c.port;
    s.max_user_count = c.max_users;
    s.stop_grace_seconds = c.grace;
    const std::string unit = ServiceUnitText(s);
    for (const std::string& line : c.lines) {
      // The expected line names its own setting: the part before "=" finds the line, then the
      // whole line is compared. "CapabilityBoundingSet=" therefore demands an empty set, not just
      // any value.
      EXPECT_EQ(Line(unit, line.substr(0, line.find('='))), line) << unit;
    }
    if (c.port > 1023) {
      EXPECT_EQ(unit.find("AmbientCapabilities"), std::string::npos);
    }
  }
}

// The program and the instance stay visible inside the sandbox wherever
// they lie: below the homes they are shown read-only, below a temporary
// folder the host's one is kept.
TEST(ServiceUnitTextTest, HomesAndTemporaryFoldersFollowThePaths) {
  // Either path alone can loosen a setting. ProtectHome covers /home, /root and /run/user, and
  // PrivateTmp covers /tmp and /var/tmp, so each of these places has a case.
  struct Case {
    const char* executable;
    const char* instance;
    const char* protect_home;
    const char* private_tmp;
  } cases[] = {
      {"/usr/bin/strova2d", "/var/lib/strova2d", "yes", "yes"},
      {"/home/ann/build/service/strova2d", "/var/lib/strova2d", "read-only", "yes"},
      {"/root/strova/strova2d", "/var/lib/strova2d", "read-only", "yes"},
      {"/usr/bin/strova2d", "/run/user/1000/strova", "read-only", "yes"},
      {"/tmp/build/strova2d", "/var/lib/strova2d", "yes", "no"},
      {"/usr/bin/strova2d", "/var/tmp/strova", "yes", "no"},
      {"/home/ann/strova2d", "/tmp/instance", "read-only", "no"},
      // Names that merely begin alike lie elsewhere.
      {"/homes/strova2d", "/tmpfiles/strova", "yes", "yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.executable) + " " + c.instance);
    UnitSettings s = PackagedSettings();
    s.executable = c.executable;
    s.instance_dir = c.instance;
    // Kept below the instance so that the home directory cannot decide the outcome.
    s.home_directory = s.instance_dir + "/files";
    const std::string unit = ServiceUnitText(s);
    EXPECT_EQ(Line(unit, "ProtectHome"), std::string("ProtectHome=") + c.protect_home);
    EXPECT_EQ(Line(unit, "PrivateTmp"), std::string("PrivateTmp=") + c.private_tmp);
  }
}

// Registration fills the unit from the instance: its owner, its service key.
TEST_F(RegistrationTest, UnitCarriesTheInstanceSettings) {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // RegisterServer reads it. The values are hexadecimal: port 0x3de is 990 and needs the
  // capability, 0x4e20 is 20000 users and gives a limit of 161024, and 0x78 is 120 seconds and
  // gives a stop timeout of 150.
  std::ofstream(dir_.File("registry.reg"))
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D]\r\n"
         "\"Serverport\"=dword:000003de\r\n"
         "\"Maximum user count\"=dword:00004e20\r\n"
         "\"Stop grace seconds\"=dword:00000078\r\n"
         "\"Home Directory\"=\"/srv/shared/\"\r\n";
  ASSERT_EQ(RegisterServer(true), 0);
  const std::string unit = ReadFileBytes(Unit());
  struct stat st;
  ASSERT_EQ(stat(dir_.path().c_str(), &st), 0);
  // The service is to run as the owner of the instance directory, not as a fixed account.
  EXPECT_EQ(Line(unit, "User"), "User=" + Account(st.st_uid));
  EXPECT_EQ(Line(unit, "ReadWritePaths"), "ReadWritePaths=\"" + dir_.path() + "\" \"-/srv/shared\"");
  EXPECT_EQ(Line(unit, "AmbientCapabilities"), "AmbientCapabilities=CAP_NET_BIND_SERVICE");
  EXPECT_EQ(Line(unit, "LimitNOFILE"), "LimitNOFILE=161024");
  EXPECT_EQ(Line(unit, "TimeoutStopSec"), "TimeoutStopSec=150");
}

}  // namespace
}  // namespace strova
