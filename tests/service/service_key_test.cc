#include "service/service_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>

#include "platform/registry.h"
#include "platform/registry_file.h"
#include "service/metrics_endpoint.h"
#include "tests/service/test_support.h"

namespace strova {
namespace {

const std::string kFullKey = std::string("HKEY_LOCAL_MACHINE\\") + kServiceKeyPath;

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

  // A text value: for each case (the key's values), what the service uses
  // (`field`) and what the key holds afterwards.
  struct TextCase {
    const char* values;
    const char* text;
  };
  void ExpectText(const char* name, std::string ServiceKeySettings::*field, std::initializer_list<TextCase> cases) {
    for (const TextCase& c : cases) {
      WriteKey(c.values);
      CRegistry key;
      ASSERT_TRUE(key.Open(kServiceKeyPath));
      EXPECT_EQ(ReadServiceKeySettings(&key, 70, 4).*field, c.text) << c.values;
      CRegistry stored;
      ASSERT_TRUE(stored.Open(kServiceKeyPath));
      std::string text;
      EXPECT_TRUE(stored.ReadString(name, &text));
      EXPECT_EQ(text, c.text) << c.values;
    }
  }

  TempDir dir_;
};

TEST_F(ServiceKeyTest, MissingAndOutdatedValuesAreWrittenBack) {
  struct Case {
    const char* name;
    const char* values;  // .reg lines of the service key besides CipherKeyValue
    uint32_t ini_user_count;
    uint32_t port, threads, user_count, max_user_count, before_login;
  } cases[] = {
      {"empty key", "", 70, 55053, 4, 70, 140, 70},
      {"all present", "\"Serverport\"=dword:000004d2\r\n\"Number of Threads\"=dword:00000002\r\n"
                      "\"UserCount\"=dword:00000046\r\n\"Maximum user count\"=dword:000001f4\r\n"
                      "\"Maximum connections before login\"=dword:00000010\r\n",
       70, 1234, 2, 70, 500, 16},
      {"maximum below twice the users", "\"Maximum user count\"=dword:00000064\r\n", 70, 55053, 4, 70,
       140, 70},
      {"maximum exactly twice", "\"Maximum user count\"=dword:00000032\r\n", 25, 55053, 4, 25, 50, 25},
      {"ini is the master of UserCount", "\"UserCount\"=dword:0000000a\r\n", 25, 55053, 4, 25, 50, 25},
      // A string of more than 4 bytes cannot be read as a number.
      {"port stored as text", "\"Serverport\"=\"55000\"\r\n", 70, 55053, 4, 70, 140, 70},
      // No connection at all before login would refuse every client.
      {"none before login", "\"Maximum connections before login\"=dword:00000000\r\n", 70, 55053, 4,
       70, 140, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteKey(c.values);
    CRegistry key;
    ASSERT_TRUE(key.Open(kServiceKeyPath));
    ServiceKeySettings s = ReadServiceKeySettings(&key, c.ini_user_count, 4);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.threads, c.threads);
    EXPECT_EQ(s.user_count, c.user_count);
    EXPECT_EQ(s.max_user_count, c.max_user_count);
    EXPECT_EQ(Stored("Serverport"), c.port);
    EXPECT_EQ(Stored("Number of Threads"), c.threads);
    EXPECT_EQ(Stored("UserCount"), c.user_count);
    EXPECT_EQ(Stored("Maximum user count"), c.max_user_count);
    EXPECT_EQ(s.before_login, c.before_login);
    EXPECT_EQ(Stored("Maximum connections before login"), c.before_login);
  }
}

// The values that only have a default: a missing one (or one below its
// least value) is written back with the default, a stored one is kept.
TEST_F(ServiceKeyTest, ValuesWithADefaultKeepWhatIsStored) {
  struct Case {
    const char* name;
    uint32_t ServiceKeySettings::*field;
    uint32_t fallback;
    uint32_t stored;  // a value to keep
    std::optional<uint32_t> refused;  // a stored value that is replaced by the default
  } cases[] = {
      {"Data connection peer check", &ServiceKeySettings::data_peer_check, 1, 0, std::nullopt},
      {"Pending upload hours", &ServiceKeySettings::pending_upload_hours, 24, 0, std::nullopt},
      // No level at all would refuse every MKD.
      {"Maximum new directory levels", &ServiceKeySettings::max_new_directory_levels, 64, 16, 0},
      // No grace: a stop aborts what runs at once.
      {"Stop grace seconds", &ServiceKeySettings::stop_grace_seconds, 60, 0, std::nullopt},
      {"Stop grace seconds", &ServiceKeySettings::stop_grace_seconds, 60, 600, std::nullopt},
      // At least 64 (twice the 4 processors is fewer); no worker at all would
      // run no command.
      {"Number of command workers", &ServiceKeySettings::command_workers, 64, 3, 0},
      // A statement that may not wait at all would fail every statement.
      {"Database statement timeout", &ServiceKeySettings::statement_timeout, 10, 3, 0},
      // No connection at all would refuse every login of the member.
      {"Maximum connections per member", &ServiceKeySettings::per_member, 16, 3, 0},
  };
  auto read = [&](const std::string& values) {
    WriteKey(values);
    CRegistry key;
    EXPECT_TRUE(key.Open(kServiceKeyPath));
    return ReadServiceKeySettings(&key, 70, 4);
  };
  auto line = [](const char* name, uint32_t value) {
    char text[128];
    std::snprintf(text, sizeof text, "\"%s\"=dword:%08x\r\n", name, value);
    return std::string(text);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read("").*c.field, c.fallback);
    EXPECT_EQ(Stored(c.name), c.fallback);
    EXPECT_EQ(read(line(c.name, c.stored)).*c.field, c.stored);
    EXPECT_EQ(Stored(c.name), c.stored);
    if (c.refused) {
      EXPECT_EQ(read(line(c.name, *c.refused)).*c.field, c.fallback);
      EXPECT_EQ(Stored(c.name), c.fallback);
    }
  }
}

TEST_F(ServiceKeyTest, DataConnectionLimitsHaveDefaultsAndTimesOfAtLeastASecond) {
  struct Case {
    const char* name;
    const char* values;
    uint32_t idle, id_timeout, per_address;  // the settings used
    uint32_t stored_idle, stored_id_timeout, stored_per_address;
  } cases[] = {
      {"missing: defaults written back", "", 60, 10, 16, 60, 10, 16},
      {"present", "\"Data connection idle seconds\"=dword:0000012c\r\n\"Data connection id timeout\"=dword:00000003\r\n"
                  "\"Maximum data connections without id per address\"=dword:00000002\r\n",
       300, 3, 2, 300, 3, 2},
      // 0 per address is no bound; a time of 0 would end every connection.
      {"zeros", "\"Data connection idle seconds\"=dword:00000000\r\n\"Data connection id timeout\"=dword:00000000\r\n"
                "\"Maximum data connections without id per address\"=dword:00000000\r\n",
       1, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteKey(c.values);
    CRegistry key;
    ASSERT_TRUE(key.Open(kServiceKeyPath));
    ServiceKeySettings s = ReadServiceKeySettings(&key, 70, 4);
    EXPECT_EQ(s.data_idle_seconds, c.idle);
    EXPECT_EQ(s.data_id_timeout, c.id_timeout);
    EXPECT_EQ(s.data_without_id_per_address, c.per_address);
    EXPECT_EQ(Stored("Data connection idle seconds"), c.stored_idle);
    EXPECT_EQ(Stored("Data connection id timeout"), c.stored_id_timeout);
    EXPECT_EQ(Stored("Maximum data connections without id per address"), c.stored_per_address);
  }
}

// The command server's start values: read as they stand, their defaults
// when missing, and never written back (the key shows only what an
// administrator set).
TEST_F(ServiceKeyTest, CommandServerStartValuesAreReadWithoutWritingBack) {
  struct Case {
    const char* name;
    uint32_t ServiceKeySettings::*field;
    uint32_t fallback;
    uint32_t stored;
  } cases[] = {
      {"Custom PASV min port", &ServiceKeySettings::pasv_min_port, 55100, 40000},
      {"Custom PASV max port", &ServiceKeySettings::pasv_max_port, 55109, 40009},
      {"Login timeout", &ServiceKeySettings::login_timeout, 30, 0},
      {"Maximum connections before login per address", &ServiceKeySettings::before_login_per_address, 16, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteKey("");
    CRegistry empty;
    ASSERT_TRUE(empty.Open(kServiceKeyPath));
    EXPECT_EQ(ReadServiceKeySettings(&empty, 70, 4).*c.field, c.fallback);
    EXPECT_EQ(Stored(c.name), std::nullopt);
    char line[128];
    std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\r\n", c.name, c.stored);
    WriteKey(line);
    CRegistry key;
    ASSERT_TRUE(key.Open(kServiceKeyPath));
    EXPECT_EQ(ReadServiceKeySettings(&key, 70, 4).*c.field, c.stored);
  }
  const struct {
    const char* values;
    const char* address;
  } addresses[] = {
      {"", ""},
      {"\"Custom PASV address\"=\"203.0.113.7\"\r\n", "203.0.113.7"},
      // Checked by the command server, which then announces its own address.
      {"\"Custom PASV address\"=\"nat.example\"\r\n", "nat.example"},
  };
  for (const auto& a : addresses) {
    WriteKey(a.values);
    CRegistry key;
    ASSERT_TRUE(key.Open(kServiceKeyPath));
    EXPECT_EQ(ReadServiceKeySettings(&key, 70, 4).custom_pasv_address, a.address) << a.values;
    CRegistry stored;
    ASSERT_TRUE(stored.Open(kServiceKeyPath));
    std::string text;
    EXPECT_EQ(stored.ReadString("Custom PASV address", &text), *a.values != '\0') << a.values;
  }
}

TEST_F(ServiceKeyTest, MissingKeyGivesDefaultsWithoutWriting) {
  std::ofstream(Path(), std::ios::binary) << "Windows Registry Editor Version 5.00\r\n";
  CRegistry key;
  EXPECT_FALSE(key.Open(kServiceKeyPath));
  ServiceKeySettings s = ReadServiceKeySettings(&key, 70, 3);
  EXPECT_EQ(s.port, 55053u);
  EXPECT_EQ(s.threads, 3u);
  EXPECT_EQ(s.max_user_count, 140u);
  EXPECT_EQ(s.data_peer_check, 1u);
  EXPECT_EQ(s.pending_upload_hours, 24u);
  EXPECT_EQ(s.max_new_directory_levels, 64u);
  EXPECT_EQ(s.stop_grace_seconds, 60u);
  EXPECT_EQ(s.command_workers, 64u);
  // Twice the processors once that is more.
  EXPECT_EQ(ReadServiceKeySettings(&key, 70, 40).command_workers, 80u);
  EXPECT_EQ(s.statement_timeout, 10u);
  EXPECT_EQ(s.per_member, 16u);
}

TEST_F(ServiceKeyTest, ListenAddressDefaultsToEveryIPv4AddressAndKeepsWhatIsStored) {
  ExpectText("Listen address", &ServiceKeySettings::listen_address,
             {
                 {"", "0.0.0.0"},
                 {"\"Listen address\"=\"\"\r\n", "0.0.0.0"},
                 {"\"Listen address\"=\"127.0.0.1\"\r\n", "127.0.0.1"},
                 {"\"Listen address\"=\"::\"\r\n", "::"},
                 // Checked by the service, which does not start on it.
                 {"\"Listen address\"=\"nowhere\"\r\n", "nowhere"},
             });
}

TEST_F(ServiceKeyTest, MetricsAddressDefaultsWhenMissingAndStaysEmptyWhenEmpty) {
  ExpectText("Metrics address", &ServiceKeySettings::metrics_address,
             {
                 {"", "127.0.0.1:55200"},
                 {"\"Metrics address\"=\"\"\r\n", ""},  // off
                 {"\"Metrics address\"=\"[::1]:9100\"\r\n", "[::1]:9100"},
             });
}

TEST(MetricsEndpointAddressTest, ParsesAddressAndPortOfEitherFamily) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;  // as ListenAddress writes it
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:55200", true, "127.0.0.1", 55200},
      {"0.0.0.0:1", true, "0.0.0.0", 1},
      {"[::1]:65535", true, "::1", 65535},
      {"[::]:9100", true, "::", 9100},
      {"", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:0", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
      {"localhost:55200", false, "", 0},
      {"::1:55200", false, "", 0},  // an IPv6 address needs its brackets
      {"[::1]55200", false, "", 0},
      {"[::1:55200", false, "", 0},
      {"[127.0.0.1:55200", false, "", 0},
  };
  for (const Case& c : cases) {
    ListenAddress host;
    uint16_t port = 0;
    EXPECT_EQ(ParseEndpointAddress(c.text, &host, &port), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(host.text(), c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

}  // namespace
}  // namespace strova
