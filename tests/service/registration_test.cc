#include "service/service_registration.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "log/registry.h"
#include "platform/instance.h"
#include "platform/registry_file.h"
#include "tests/service/test_support.h"

namespace strova {
namespace {

constexpr char kAppIdKey[] = "AppID\\{5D1C0E7A-9B34-4F21-A6C8-3E70B2D9F415}";

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitInstanceDirectory(dir_.path());
    InitRegistryFile("");
    std::filesystem::create_directory(units_);
    setenv("STROVA2D_UNIT_DIR", units_.c_str(), 1);
  }
  void TearDown() override { unsetenv("STROVA2D_UNIT_DIR"); }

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
  std::string WantsLink() const { return units_ + "/multi-user.target.wants/Brel_Strova2D.service"; }

  TempDir dir_;
  std::string units_ = dir_.File("units");
};

TEST_F(RegistrationTest, ServiceThenRegServerThenUnregServer) {
  ASSERT_EQ(RegisterServer(true), 0);
  EXPECT_EQ(AppIdString(kAppIdKey, ""), "Brel_Strova2D");
  EXPECT_EQ(AppIdString(kAppIdKey, "LocalService"), "Brel_Strova2D");
  EXPECT_EQ(AppIdString(kAppIdKey, "ServiceParameters"), "-Service");
  EXPECT_EQ(AppIdString("AppID\\Brel_Strova2D.EXE", "AppID"), "{5D1C0E7A-9B34-4F21-A6C8-3E70B2D9F415}");
  std::string unit = ReadFileBytes(Unit());
  EXPECT_NE(unit.find("ExecStart=\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("\" --instance \"" + InstanceDirectory().substr(0, InstanceDirectory().size() - 1) +
                      "\"\n"),
            std::string::npos)
      << unit;
  struct stat st;
  ASSERT_EQ(lstat(WantsLink().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Registering again replaces the unit.
  ASSERT_EQ(RegisterServer(true), 0);
  EXPECT_TRUE(std::filesystem::exists(Unit()));

  ASSERT_EQ(RegisterServer(false), 0);
  EXPECT_EQ(AppIdString(kAppIdKey, "LocalService"), "(missing)");
  EXPECT_EQ(AppIdString(kAppIdKey, ""), "Brel_Strova2D");
  EXPECT_FALSE(std::filesystem::exists(Unit()));
  EXPECT_FALSE(std::filesystem::is_symlink(WantsLink()));

  ASSERT_EQ(UnregisterServer(), 0);
  EXPECT_FALSE(KeyExists(kAppIdKey));
  EXPECT_FALSE(KeyExists("AppID\\Brel_Strova2D.EXE"));
}

TEST_F(RegistrationTest, UnregServerWithNothingRegisteredSucceeds) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(UnregisterServer(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(RegistrationTest, FailedInstallKeepsTheMarks) {
  setenv("STROVA2D_UNIT_DIR", (dir_.File("no/such/dir")).c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RegisterServer(true), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Couldn't create service"), std::string::npos);
  EXPECT_EQ(AppIdString(kAppIdKey, "LocalService"), "Brel_Strova2D");
}

TEST(ServiceUnitTextTest, FillsAndQuotesTheCommandLine) {
  std::string unit = ServiceUnitText("/opt/strova 2/strova2d", "/srv/a\"b%c$d", "");
  EXPECT_NE(unit.find("ExecStart=\"/opt/strova 2/strova2d\" --instance \"/srv/a\\\"b%%c$$d\"\n"),
            std::string::npos)
      << unit;
  for (const char* line : {"Type=notify\n", "Restart=on-failure\n", "After=network-online.target\n",
                           "Wants=network-online.target\n", "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(unit.find("@STROVA2D"), std::string::npos);
  std::string with_registry = ServiceUnitText("/x/strova2d", "/srv/i", "/etc/strova/r.reg");
  EXPECT_NE(with_registry.find("--instance \"/srv/i\" --registry \"/etc/strova/r.reg\"\n"),
            std::string::npos);
}

}  // namespace
}  // namespace strova
