#include "service/service_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>

#include "log/registry.h"
#include "platform/registry_file.h"
#include "tests/service/test_support.h"

namespace strova {
namespace {

const std::string kFullKey = std::string("HKEY_LOCAL_MACHINE\\") + kServiceRegistryKey;

class ServiceKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { InitRegistryFile(Path()); }
  void TearDown() override { InitRegistryFile(""); }

  std::string Path() const { return dir_.File("registry.reg"); }

  void WriteKey(const std::string& values) {
    std::ofstream(Path(), std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n[" << kFullKey << "]\r\n"
        << "\"CipherKeyValue\"=\"12345\"\r\n" << values;
  }

  // The stored DWORD, or nullopt when the value is missing or not a DWORD.
  std::optional<uint32_t> Stored(const std::string& name) {
    RegistryFile file(Path());
    std::shared_ptr<const RegistryData> data;
    if (file.Read(&data) != kRegistrySuccess) return std::nullopt;
    const RegistryValue* value = data->FindValue(kFullKey, name);
    if (value == nullptr || value->type != kRegDword || value->data.size() != 4) return std::nullopt;
    uint32_t n;
    std::memcpy(&n, value->data.data(), 4);
    return n;
  }

  TempDir dir_;
};

TEST_F(ServiceKeyTest, MissingAndOutdatedValuesAreWrittenBack) {
  struct Case {
    const char* name;
    const char* values;  // .reg lines of the service key besides CipherKeyValue
    uint32_t ini_user_count;
    ServiceKeySettings expected;
  } cases[] = {
      {"empty key", "", 70, {55053, 4, 70, 140, 70, 16}},
      {"all present", "\"Serverport\"=dword:000004d2\r\n\"Number of Threads\"=dword:00000002\r\n"
                      "\"UserCount\"=dword:00000046\r\n\"Maximum user count\"=dword:000001f4\r\n"
                      "\"Maximum connections before login\"=dword:00000010\r\n"
                      "\"Maximum connections per member\"=dword:00000003\r\n",
       70, {1234, 2, 70, 500, 16, 3}},
      {"maximum below twice the users", "\"Maximum user count\"=dword:00000064\r\n", 70,
       {55053, 4, 70, 140, 70, 16}},
      {"maximum exactly twice", "\"Maximum user count\"=dword:00000032\r\n", 25,
       {55053, 4, 25, 50, 25, 16}},
      {"ini is the master of UserCount", "\"UserCount\"=dword:0000000a\r\n", 25,
       {55053, 4, 25, 50, 25, 16}},
      // A string of more than 4 bytes cannot be read as a number.
      {"port stored as text", "\"Serverport\"=\"55000\"\r\n", 70, {55053, 4, 70, 140, 70, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteKey(c.values);
    CRegistry key;
    ASSERT_TRUE(key.Open(kServiceRegistryKey));
    ServiceKeySettings s = ReadServiceKeySettings(&key, c.ini_user_count, 4);
    EXPECT_EQ(s.port, c.expected.port);
    EXPECT_EQ(s.threads, c.expected.threads);
    EXPECT_EQ(s.user_count, c.expected.user_count);
    EXPECT_EQ(s.max_user_count, c.expected.max_user_count);
    EXPECT_EQ(Stored("Serverport"), c.expected.port);
    EXPECT_EQ(Stored("Number of Threads"), c.expected.threads);
    EXPECT_EQ(Stored("UserCount"), c.expected.user_count);
    EXPECT_EQ(Stored("Maximum user count"), c.expected.max_user_count);
    EXPECT_EQ(s.before_login, c.expected.before_login);
    EXPECT_EQ(s.per_member, c.expected.per_member);
    EXPECT_EQ(Stored("Maximum connections before login"), c.expected.before_login);
    EXPECT_EQ(Stored("Maximum connections per member"), c.expected.per_member);
  }
}

TEST_F(ServiceKeyTest, MissingKeyGivesDefaultsWithoutWriting) {
  std::ofstream(Path(), std::ios::binary) << "Windows Registry Editor Version 5.00\r\n";
  CRegistry key;
  EXPECT_FALSE(key.Open(kServiceRegistryKey));
  ServiceKeySettings s = ReadServiceKeySettings(&key, 70, 3);
  EXPECT_EQ(s.port, 55053u);
  EXPECT_EQ(s.threads, 3u);
  EXPECT_EQ(s.max_user_count, 140u);
  EXPECT_EQ(s.before_login, 70u);
  EXPECT_EQ(s.per_member, 16u);
}

}  // namespace
}  // namespace strova
