// The start-up step that forms the process key from the CipherKeyValue setting.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry_file.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {

// Gives the test its own temporary directory and points the registry reader at a file inside it,
// so InitCipherKey sees only what the test wrote.
class CipherKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "cipher_key_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the string must be writable and holds the real
    // directory name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/registry.reg";
    InitRegistryFile(path_);
  }
  void TearDown() override {
    // Replaces the path before the directory is deleted, so no later test in this process is left
    // with one that points into it.
    InitRegistryFile("");
    std::filesystem::remove_all(dir_);
  }

  void WriteRegistry(const std::string& values) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before InitCipherKey runs. Opening it truncates, so a second call replaces the
    // earlier values.
    std::ofstream(path_) << "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D]\n"
                         << values;
  }

  // Runs InitCipherKey; returns its result and what it logged.
  bool Init(CCipherProcess* cipher, std::string* log) {
    ::testing::internal::CaptureStderr();
    const bool ok = cipher->InitCipherKey();
    *log = ::testing::internal::GetCapturedStderr();
    return ok;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(CipherKeyTest, KeyComesFromTheSetting) {
  WriteRegistry("\"Serverport\"=dword:0000d70d\n\"CipherKeyValue\"=\" -4711\"\n");
  CCipherProcess cipher;
  std::string log;
  ASSERT_TRUE(Init(&cipher, &log));
  EXPECT_EQ(log, "");
  CCipherProcess expected;
  // The setting " -4711" is read as the number -4711 and right-aligned to sixteen characters:
  // eleven blanks and five characters.
  ASSERT_TRUE(expected.SetKey("           -4711"));
  EXPECT_EQ(cipher.EncodeText("USER demo"), expected.EncodeText("USER demo"));
}

TEST_F(CipherKeyTest, MissingOrEmptySettingFailsAndSaysWhich) {
  const std::string cases[] = {
      "\"Serverport\"=dword:0000d70d\n",  // no value
      "\"CipherKeyValue\"=\"\"\n",         // empty value
  };
  for (const std::string& values : cases) {
    WriteRegistry(values);
    CCipherProcess cipher;
    std::string log;
    EXPECT_FALSE(Init(&cipher, &log));
    EXPECT_NE(log.find("CipherKeyValue"), std::string::npos) << log;
    EXPECT_NE(log.find("Brel_Strova2D"), std::string::npos) << log;
    // A cipher without a key encodes to the empty string, so this shows that the failed call left
    // no key behind.
    EXPECT_EQ(cipher.EncodeText("USER demo"), "");
  }
  std::filesystem::remove(path_);  // no registry file at all
  CCipherProcess cipher;
  std::string log;
  EXPECT_FALSE(Init(&cipher, &log));
  EXPECT_NE(log.find("CipherKeyValue"), std::string::npos) << log;
}

}  // namespace
}  // namespace strova
