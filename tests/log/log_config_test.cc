/*
 * Checks which LogManager registry values CLogConfig accepts and which defaults it falls back on.
 * Each test starts with a registry file in its own temporary directory, writes values into it and
 * calls Loaded(), which reads them into a new object. Nothing carries over from an earlier load,
 * so a value that is ignored shows up as the default.
 */
#include "log/log_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/registry_format.h"
#include "tests/log/log_settings.h"
#include "tests/support/temp_dir.h"

namespace strova {
namespace {

constexpr char kService[] = "Brel_Strova2D";

class LogConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { UseLogSettingsIn(m_dir.path()); }
  // Puts back only the registry file; the instance directory and the UTC time zone stay as SetUp
  // left them.
  void TearDown() override { ResetLogSettings(); }

  CLogConfig Loaded() {
    CLogConfig config;
    config.Load(kService);
    return config;
  }

  TempDir m_dir;
};

TEST_F(LogConfigTest, WithoutTheKeyTheDefaultsHoldAndTheDirectoryIsMade) {
  // An object that was never loaded already holds the 7.
  CLogConfig before;
  EXPECT_EQ(before.keeping_duration(), 7u);
  CLogConfig config = Loaded();
  EXPECT_EQ(config.log_path(), m_dir.path() + "/LogFiles/Brel_Strova2D/");
  EXPECT_TRUE(std::filesystem::is_directory(config.log_path()));
  EXPECT_EQ(config.delete_log_after_duration(), 0u);
  EXPECT_EQ(config.keeping_duration(), 7u);
  EXPECT_EQ(config.log_enable(), 0u);
  EXPECT_EQ(config.log_db(), 0u);
}

TEST_F(LogConfigTest, LogPathGetsItsSeparatorAndEveryLevelIsCreated) {
  struct Case {
    std::string configured;
    std::string expected;
  };
  const Case cases[] = {
      {m_dir.File("Logs"), m_dir.File("Logs/Brel_Strova2D/")},
      {m_dir.File("Other/Deep/"), m_dir.File("Other/Deep/Brel_Strova2D/")},
      // Relative to the instance directory, where the suite names the executable's.
      {"rel/logs", m_dir.File("rel/logs/Brel_Strova2D/")},
  };
  for (const Case& c : cases) {
    // Each round overwrites the value of the round before. The service name is added as the last
    // level whether or not the configured path ends in a slash.
    SetLogManagerString("LogPath", c.configured);
    CLogConfig config = Loaded();
    EXPECT_EQ(config.log_path(), c.expected) << c.configured;
    EXPECT_TRUE(std::filesystem::is_directory(c.expected)) << c.expected;
  }
}

TEST_F(LogConfigTest, NumbersAreReadWhenTheyFitInFourBytes) {
  SetLogManagerDword("DeleteLogAfterDuration", 1);
  SetLogManagerDword("LogEnable", 1);
  SetLogManagerDword("LogDB", 1);
  // Eight bytes do not fit: the default stays.
  SetLogManagerRaw("KeepingDuration", kRegQword, std::string("\x1e\0\0\0\0\0\0\0", 8));
  // The eight bytes hold 30 in little-endian order. Taking just the low four would give 30, so the
  // 7 below shows that the value was ignored as a whole.
  CLogConfig config = Loaded();
  EXPECT_EQ(config.delete_log_after_duration(), 1u);
  EXPECT_EQ(config.log_enable(), 1u);
  EXPECT_EQ(config.log_db(), 1u);
  EXPECT_EQ(config.keeping_duration(), 7u);

  // A one-letter string is four bytes with its terminator: read as a number.
  SetLogManagerString("KeepingDuration", "A");
  // In UTF-16 the string is the bytes 41 00 00 00, which read as a little-endian number are 0x41,
  // or 65.
  EXPECT_EQ(Loaded().keeping_duration(), 0x41u);
  // A longer one is ignored.
  SetLogManagerString("KeepingDuration", "30");
  // Two characters and the terminator make six bytes.
  EXPECT_EQ(Loaded().keeping_duration(), 7u);
  SetLogManagerDword("KeepingDuration", 0);
  // A stored 0 counts as a value and does not bring back the default.
  EXPECT_EQ(Loaded().keeping_duration(), 0u);
}

}  // namespace
}  // namespace strova
