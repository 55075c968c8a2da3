/*
 * Exercises CRegistry against a text registry file that the fixture writes afresh before each
 * test. SetUp points the process-wide registry at that file, so CRegistry objects and
 * ProcessRegistryFile() share its data without being handed a path. Tests open a key, read or
 * write values by name, then check the result together with the status, type and size the object
 * keeps from its latest call. Some also compare the file's bytes or change the data behind an open
 * key.
 */
#include "platform/registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/platform/registry_test_util.h"

namespace strova {
namespace {

// Carries no root name, since the root is chosen when a CRegistry is constructed. Calls on
// RegistryData, like the key lines in the file, spell it out in front.
constexpr const char* kServiceKey = "SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D";

class CRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("registry.reg");
    // Strings are UTF-8 in this file, but sizes are counted in UTF-16 bytes. The hex forms list
    // raw bytes, which allows a string without a terminator and numbers that are not four bytes
    // long.
    WriteAll(path_,
             "Windows Registry Editor Version 5.00\n\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D]\n"
             "\"Serverport\"=dword:0000d70d\n"
             "\"Home Directory\"=\"/srv/\xED\x95\x9C\"\n"
             "\"No terminator\"=hex(1):41,00,42,00\n"
             "\"Eight bytes\"=hex(b):01,00,00,00,00,00,00,00\n"
             "\"One char\"=\"A\"\n"
             "\"Two bytes\"=hex:34,12\n"
             "\"Number as text\"=dword:00420041\n\n"
             "[HKEY_CLASSES_ROOT\\AppID\\Brel_Strova2D.exe]\n"
             "\"AppID\"=\"{1}\"\n");
    InitRegistryFile(path_);
  }
  // The registry path outlives the fixture, so it must be replaced here or it would still name a
  // file in this test's directory.
  void TearDown() override { InitRegistryFile(""); }

  TempDir dir_;
  std::string path_;
};

TEST_F(CRegistryTest, MissingKeyFailsHarmlessly) {
  {
    CRegistry reg;
    EXPECT_FALSE(reg.Open("SOFTWARE\\Velmora\\Nothing"));
    EXPECT_EQ(reg.last_status(), kRegistryFileNotFound);
    EXPECT_EQ(reg.key_path(), "SOFTWARE\\Velmora\\Nothing");
    // Starting values that no stored entry has, so a failed read that touched its output would
    // show.
    std::string text = "unchanged";
    uint32_t number = 7;
    EXPECT_FALSE(reg.ReadString("Serverport", &text));
    EXPECT_FALSE(reg.ReadNumber("Serverport", &number));
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(number, 7u);
    // WriteNumber returns a status where WriteString returns a bool, so success is
    // kRegistrySuccess, not true.
    EXPECT_NE(reg.WriteNumber("Serverport", 1), kRegistrySuccess);
  }  // destruction with no key open
  const std::string before = ReadAll(path_);
  CRegistry reg;
  EXPECT_TRUE(reg.Open(kServiceKey));
  EXPECT_EQ(ReadAll(path_), before);  // nothing was written by the failed calls
}

TEST_F(CRegistryTest, MissingFileIsAnEmptyRegistry) {
  InitRegistryFile(dir_.File("none.reg"));
  CRegistry reg;
  EXPECT_FALSE(reg.Open(kServiceKey));
  EXPECT_EQ(reg.last_status(), kRegistryFileNotFound);
}

TEST_F(CRegistryTest, ReadsWithStatusTypeAndSize) {
  CRegistry reg;
  ASSERT_TRUE(reg.Open(kServiceKey));
  EXPECT_EQ(reg.last_status(), kRegistrySuccess);
  // A successful Open leaves type and size at zero; only value calls fill them.
  EXPECT_EQ(reg.last_type(), 0u);
  EXPECT_EQ(reg.last_size(), 0u);
  // Only the expected field matching as_number is compared; the other is a filler. On a failed
  // read both are ignored, and the output must keep its starting value.
  struct Case {
    const char* name;
    bool as_number;
    bool ok;
    int32_t status;
    uint32_t type;
    uint32_t size;
    std::string text;
    uint32_t number;
  } cases[] = {
      {"Serverport", true, true, 0, kRegDword, 4, "", 55053},
      {"serverPORT", true, true, 0, kRegDword, 4, "", 55053},
      {"Home Directory", false, true, 0, kRegSz, 14, "/srv/\xED\x95\x9C", 0},
      // A string stored without its terminator reads as exactly its characters.
      {"No terminator", false, true, 0, kRegSz, 4, "AB", 0},
      // An 8-byte number does not fit.
      {"Eight bytes", true, false, kRegistryMoreData, kRegQword, 8, "", 0},
      // One character and its terminator are four bytes: a number made of them.
      {"One char", true, true, 0, kRegSz, 4, "", 0x41},
      {"Two bytes", true, true, 0, kRegBinary, 2, "", 0x1234},
      // The type is not checked when reading text either.
      {"Number as text", false, true, 0, kRegDword, 4, "AB", 0},
      {"Missing", false, false, kRegistryFileNotFound, 0, 0, "", 0},
      {"Missing", true, false, kRegistryFileNotFound, 0, 0, "", 0},
  };
  // One object serves all cases, so each call must replace what the previous one left: "Missing"
  // expects type 0 and size 0 right after a 4-byte dword. "Home Directory" gives 14 because its
  // six characters and terminator take two bytes each. Bytes are little-endian: 34,12 reads as
  // 0x1234, and dword 00420041 is stored as 41 00 42 00, which is "AB" as text.
  for (const Case& c : cases) {
    std::string text = "before";
    uint32_t number = 99;
    bool ok = c.as_number ? reg.ReadNumber(c.name, &number) : reg.ReadString(c.name, &text);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(reg.last_status(), c.status) << c.name;
    EXPECT_EQ(reg.last_type(), c.type) << c.name;
    EXPECT_EQ(reg.last_size(), c.size) << c.name;
    if (c.as_number) {
      EXPECT_EQ(number, c.ok ? c.number : 99u) << c.name;
    } else {
      EXPECT_EQ(text, c.ok ? c.text : "before") << c.name;
    }
  }
}

TEST_F(CRegistryTest, WritesAndReadsBack) {
  CRegistry reg;
  ASSERT_TRUE(reg.Open(kServiceKey));
  EXPECT_TRUE(reg.WriteString("Home Directory", "/srv/files"));
  EXPECT_EQ(reg.last_status(), kRegistrySuccess);
  EXPECT_EQ(reg.last_type(), kRegSz);
  EXPECT_EQ(reg.last_size(), 22u);  // (10 characters + terminator) x 2
  EXPECT_EQ(reg.WriteNumber("UserCount", 70), kRegistrySuccess);
  EXPECT_EQ(reg.last_type(), kRegDword);
  EXPECT_EQ(reg.last_size(), 4u);
  reg.Close();

  // A second object finds the values, so they went through the file and not just the first
  // object's memory.
  CRegistry again;
  ASSERT_TRUE(again.Open(kServiceKey));
  std::string text;
  uint32_t number = 0;
  ASSERT_TRUE(again.ReadString("home directory", &text));
  EXPECT_EQ(text, "/srv/files");
  ASSERT_TRUE(again.ReadNumber("UserCount", &number));
  EXPECT_EQ(number, 70u);
  const std::string file = ReadAll(path_);
  // 70 is 0x46, written as eight hex digits. The next check shows that an untouched value keeps
  // its hex(1) form when the file is rewritten.
  EXPECT_NE(file.find("\"UserCount\"=dword:00000046\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\"No terminator\"=hex(1):41,00,42,00\n"), std::string::npos) << file;
}

TEST_F(CRegistryTest, SeesChangesMadeAfterOpen) {
  CRegistry reg;
  ASSERT_TRUE(reg.Open(kServiceKey));
  {
    CRegistry other;
    ASSERT_TRUE(other.Open(kServiceKey));
    ASSERT_EQ(other.WriteNumber("Serverport", 1234), kRegistrySuccess);
  }
  uint32_t port = 0;
  // No reopening is needed: an open key reads the current data, not a copy taken by Open.
  ASSERT_TRUE(reg.ReadNumber("Serverport", &port));
  EXPECT_EQ(port, 1234u);

  // The key is deleted by someone else: the open key fails from then on.
  ASSERT_EQ(ProcessRegistryFile().Update([](RegistryData* data) {
              // Deletes the parent key, which takes the open service key below it along.
              data->DeleteKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server");
              return kRegistrySuccess;
            }),
            kRegistrySuccess);
  EXPECT_FALSE(reg.ReadNumber("Serverport", &port));
  EXPECT_EQ(reg.last_status(), kRegistryKeyDeleted);
  EXPECT_EQ(reg.WriteNumber("Serverport", 1), kRegistryKeyDeleted);
  // The refused write must not bring the deleted key back into the file.
  EXPECT_EQ(ReadAll(path_).find("Serverport"), std::string::npos);
}

TEST_F(CRegistryTest, RootsAreSeparate) {
  CRegistry machine;
  // The default root is the machine one, so a key stored under HKEY_CLASSES_ROOT is not found. The
  // second object names that root and matches the key path without regard to case.
  EXPECT_FALSE(machine.Open("AppID\\Brel_Strova2D.exe"));
  CRegistry classes(RegistryRoot::kClassesRoot);
  ASSERT_TRUE(classes.Open("appid\\BREL_STROVA2D.EXE"));
  std::string id;
  ASSERT_TRUE(classes.ReadString("AppID", &id));
  EXPECT_EQ(id, "{1}");
}

TEST_F(CRegistryTest, ClosedKeyFails) {
  CRegistry reg;
  ASSERT_TRUE(reg.Open(kServiceKey));
  reg.Close();
  uint32_t port = 0;
  EXPECT_FALSE(reg.ReadNumber("Serverport", &port));
  EXPECT_EQ(reg.last_status(), kRegistryInvalidHandle);
  EXPECT_FALSE(reg.WriteString("Home Directory", "x"));
}

// A key is opened for reading and writing: a user who may only read the file
// cannot open it this way. Root may write anything, so it checks as nobody.
TEST_F(CRegistryTest, OpenNeedsWriteAccess) {
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  // Others must be able to enter the directory and read the file, so that the missing write
  // permission alone causes the refusal.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An ordinary user is already bound by mode 0444; only root has to give up its rights. The
    // child leaves through _exit on every path, so it never runs the fixture's cleanup on the
    // parent's directory. Exit code 1 means the open succeeded, 2 a wrong status, 3 that the user
    // could not be changed.
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(3);
    InitRegistryFile(path_);
    CRegistry reg;
    if (reg.Open(kServiceKey)) _exit(1);
    _exit(reg.last_status() == kRegistryAccessDenied ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CRegistryTest, UnreadableFileFailsOpen) {
  WriteAll(path_, "not a registry file\n");
  CRegistry reg;
  EXPECT_FALSE(reg.Open(kServiceKey));
  // Unlike a missing file, which counts as an empty registry, a file with unknown content has its
  // own status.
  EXPECT_EQ(reg.last_status(), kRegistryBadFile);
}

}  // namespace
}  // namespace strova
