// Where strova2 takes its connection settings from: the command line, the
// environment, an instance directory's registry file and QCTestInfo.ini.
#include "client/connection_options.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "client/instance_settings.h"
#include "tests/support/temp_dir.h"

namespace strova {
namespace {

// The port 0xd70e is 55054, one more than the default 55053, so a test can tell a port read from
// this text from the default.
constexpr char kRegistry[] =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D]\r\n"
    "\"Serverport\"=dword:0000d70e\r\n"
    "\"CipherKeyValue\"=\"424242\"\r\n";

// Each test gets a new fixture object and so its own directory, but the environment belongs to the
// whole process. SetUp therefore clears the variables, which may come from the caller's shell or
// from an earlier test's setenv.
class ConnectionOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"STROVA2_HOST", "STROVA2_PORT", "STROVA2_USER", "STROVA2_KEY_VALUE",
                             "STROVA2_INSTANCE", "STROVA2_PASSWORD"}) {
      unsetenv(name);
    }
  }
  void WriteInstance(const std::string& registry, const std::string& qc = "") {
    // Binary mode keeps the line ends as the test gives them. The temporary stream is closed at
    // the end of the statement, so the text is written before anything reads it.
    std::ofstream(dir.File("registry.reg"), std::ios::binary) << registry;
    if (!qc.empty()) std::ofstream(dir.File("QCTestInfo.ini")) << qc;
  }

  TempDir dir;
};

TEST_F(ConnectionOptionsTest, DefaultsNeedAKeyValueInEncodedMode) {
  ConnectionOptions options;
  ConnectionSettings settings;
  std::string error;
  EXPECT_FALSE(ResolveConnection(options, &settings, &error));
  EXPECT_NE(error.find("key value"), std::string::npos) << error;
  // Plain mode lifts the need for a key value, and the same options then resolve to the defaults.
  options.plain = true;
  ASSERT_TRUE(ResolveConnection(options, &settings, &error)) << error;
  EXPECT_EQ(settings.host, "127.0.0.1");
  EXPECT_EQ(settings.port, 55053);
  EXPECT_TRUE(settings.plain);
}

// The sources are added from weakest to strongest and none is taken away, so each stage shows the
// new source winning over values that are still present.
TEST_F(ConnectionOptionsTest, CommandLineBeatsEnvironmentBeatsInstance) {
  WriteInstance(kRegistry);
  setenv("STROVA2_INSTANCE", dir.path().c_str(), 1);
  ConnectionOptions options;
  ConnectionSettings settings;
  std::string error;
  ASSERT_TRUE(ResolveConnection(options, &settings, &error)) << error;
  EXPECT_EQ(settings.port, 0xd70e);
  EXPECT_EQ(settings.key_value, "424242");
  // The instance has no QCTestInfo.ini here, which means encoded mode.
  EXPECT_FALSE(settings.plain);

  setenv("STROVA2_PORT", "6000", 1);
  setenv("STROVA2_KEY_VALUE", "7", 1);
  setenv("STROVA2_HOST", "10.0.0.1", 1);
  setenv("STROVA2_USER", "ann", 1);
  ASSERT_TRUE(ResolveConnection(options, &settings, &error)) << error;
  EXPECT_EQ(settings.port, 6000);
  EXPECT_EQ(settings.key_value, "7");
  EXPECT_EQ(settings.host, "10.0.0.1");
  EXPECT_EQ(settings.user, "ann");

  options.port = "6001";
  options.key_value = "8";
  options.host = "10.0.0.2";
  options.user = "bob";
  ASSERT_TRUE(ResolveConnection(options, &settings, &error)) << error;
  EXPECT_EQ(settings.port, 6001);
  EXPECT_EQ(settings.key_value, "8");
  EXPECT_EQ(settings.host, "10.0.0.2");
  EXPECT_EQ(settings.user, "bob");
}

TEST_F(ConnectionOptionsTest, MalformedPortsAreRefused) {
  // The numbers lie just outside 1 to 65535; the other texts have a leading blank or trailing
  // letter that a lenient number parser would let pass.
  for (const char* port : {"0", "65536", "12x", "-1", " 80"}) {
    ConnectionOptions options;
    // Without plain mode the missing key value would make the call fail too, and the test would
    // prove nothing about the port.
    options.plain = true;
    options.port = port;
    ConnectionSettings settings;
    std::string error;
    EXPECT_FALSE(ResolveConnection(options, &settings, &error)) << port;
  }
}

// --host as a name, IPv4 or IPv6 address, with or without a port; --port
// wins over the host's port.
TEST_F(ConnectionOptionsTest, HostTakesIpv6AddressesAndAPort) {
  // For a refused host, want_host and want_port are not looked at.
  struct Case {
    const char* host;
    const char* port;  // --port, "" when not given
    bool ok;
    const char* want_host;
    uint16_t want_port;
  };
  // An address with several colons and no brackets is taken whole, so the 5 in 2001:db8::5 is not
  // a port. A port after an IPv6 address needs the brackets; after a name or IPv4 address a single
  // colon is enough.
  const Case cases[] = {
      {"::1", "", true, "::1", 55053},
      {"[::1]:6000", "", true, "::1", 6000},
      {"[::1]", "", true, "::1", 55053},
      {"[fe80::1%lo]:7", "", true, "fe80::1%lo", 7},
      {"2001:db8::5", "", true, "2001:db8::5", 55053},
      {"10.0.0.1:6002", "", true, "10.0.0.1", 6002},
      {"server.example:6003", "", true, "server.example", 6003},
      {"[::1]:6000", "6004", true, "::1", 6004},
      {"[::1", "", false, "", 0},
      {"[::1]6000", "", false, "", 0},
      {"[::1]:", "", false, "", 0},
      {"[]:6000", "", false, "", 0},
      {":6000", "", false, "", 0},
      {"[::1]:70000", "", false, "", 0},
      {"10.0.0.1:x", "", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ConnectionOptions options;
    options.plain = true;
    options.host = c.host;
    options.port = c.port;
    ConnectionSettings settings;
    std::string error;
    ASSERT_EQ(ResolveConnection(options, &settings, &error), c.ok) << error;
    if (!c.ok) {
      // A refusal has to come with a message for the user.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(settings.host, c.want_host);
    EXPECT_EQ(settings.port, c.want_port);
  }
}

TEST_F(ConnectionOptionsTest, InstanceInPlainModeAndWithoutPort) {
  // This registry text has bare line feeds, unlike kRegistry with its CR LF, and no Serverport, so
  // the port falls back to 55053.
  WriteInstance(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D]\n"
      "\"CipherKeyValue\"=\"1\"\n",
      "[Strova2Info]\nQCTestStrova2Flag=1\nQCTestStrova2ClientType=1\n");
  InstanceSettings settings;
  std::string error;
  ASSERT_TRUE(ReadInstanceSettings(dir.path(), &settings, &error)) << error;
  EXPECT_EQ(settings.port, 55053);
  EXPECT_EQ(settings.key_value, "1");
  EXPECT_TRUE(settings.plain);

  // One test value alone is not plain mode, as for the service.
  std::ofstream(dir.File("QCTestInfo.ini")) << "[Strova2Info]\nQCTestStrova2Flag=1\n";
  // The settings object is reused with plain still true from the first read, so this also shows
  // that a read sets the flag back. Opening the file anew has replaced its earlier content.
  ASSERT_TRUE(ReadInstanceSettings(dir.path(), &settings, &error)) << error;
  EXPECT_FALSE(settings.plain);
}

TEST_F(ConnectionOptionsTest, UnreadableInstanceIsAnError) {
  InstanceSettings settings;
  std::string error;
  // The message must name the file that could not be read.
  EXPECT_FALSE(ReadInstanceSettings(dir.File("none"), &settings, &error));
  EXPECT_NE(error.find("registry.reg"), std::string::npos) << error;
  // The file exists this time but lacks the registry header line, so its content is what gets
  // refused.
  WriteInstance("not a registry file\n");
  EXPECT_FALSE(ReadInstanceSettings(dir.path(), &settings, &error));
}

TEST_F(ConnectionOptionsTest, PasswordFromEnvironment) {
  ConnectionOptions options;
  std::string password;
  std::string error;
  setenv("STROVA2_PASSWORD", "s3cret", 1);
  // The options and settings are left at their defaults, so the password can come from the
  // variable alone.
  ASSERT_TRUE(ReadLoginPassword(options, ConnectionSettings(), &password, &error)) << error;
  EXPECT_EQ(password, "s3cret");
}

}  // namespace
}  // namespace strova
