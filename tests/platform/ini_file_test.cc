/*
 * Writes a small INI file for each test and checks the integers GetPrivateProfileInt reads from
 * it, including when it returns the default instead.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace strova {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CTest runs each test in its own process at the same time: one file per test.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = ::testing::TempDir() + "ini_file_test_" + info->name() + "_" + std::to_string(getpid()) + ".ini";
    // The file has Windows line ends, blanks around values, digits followed by letters, and the
    // same key in two sections, so that a lookup ignoring the section would return the wrong
    // number.
    std::ofstream(path_) << "; comment\r\n[ServerInfo]\r\nUseStrova = 1\r\nUserCount=  25abc\r\n"
                            "Negative=-7\r\nEmpty=\r\nWords=abc\r\n[Other]\r\nUseStrova=9\r\n";
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(IniFileTest, ReadsIntegersWithWindowsRules) {
  struct Case {
    const char* section;
    const char* key;
    int expected;
  } cases[] = {
      {"ServerInfo", "UseStrova", 1}, {"serverinfo", "USESTROVA", 1}, {"ServerInfo", "UserCount", 25},
      {"ServerInfo", "Negative", -7}, {"ServerInfo", "Empty", 0},     {"ServerInfo", "Words", 0},
      {"Other", "UseStrova", 9},      {"ServerInfo", "Missing", 42},  {"Missing", "UseStrova", 42},
  };
  // The default 42 occurs nowhere in the file, so it shows that a key or section wasn't found. A
  // key that exists with an empty or non-numeric value gives 0 instead.
  for (const Case& c : cases) {
    EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, 42, path_), c.expected) << c.section << "/" << c.key;
  }
}

TEST_F(IniFileTest, MissingFileGivesDefault) {
  EXPECT_EQ(GetPrivateProfileInt("ServerInfo", "UseStrova", 5, path_ + ".none"), 5);
}

}  // namespace
}  // namespace strova
