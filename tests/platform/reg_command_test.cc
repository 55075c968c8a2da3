// The reg subcommand of strova2-admin, run as a program.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry_file.h"
#include "tests/platform/registry_test_util.h"

namespace strova {
namespace {

// Commands are given the short root name, while the program writes and prints the full one, so
// expected texts use kFullKey.
constexpr const char* kKey = "HKLM\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D";
constexpr const char* kFullKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D";

// Makes one shell word of s. Inside single quotes only the quote itself is special, so each is
// written by closing the quotes, adding an escaped quote and opening them again: a'b becomes
// 'a'\''b'. An empty string becomes '' and still counts as an argument.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Without the variable the program is looked for below the current directory.
std::string Admin() {
  const char* dir = std::getenv("STROVA2D_BIN_DIR");
  return std::string(dir ? dir : ".") + "/admin/strova2-admin";
}

// What one run left behind: its exit code, or -1 if there was none, and its two output streams
// kept apart.
struct Result {
  int code;
  std::string out;
  std::string err;
};

// Each test gets a new object and so its own dir_. The registry file is not made here; the first
// successful reg add creates it.
class RegCommandTest : public ::testing::Test {
 protected:
  std::string Registry() const { return dir_.File("registry.reg"); }

  // Runs strova2-admin with `args` after the global options, `input` on stdin.
  Result Run(const std::vector<std::string>& args, const std::string& input = "",
             const std::string& prefix = "") {
    // Standard input comes from a file, so a question from the program meets the end of the input
    // instead of waiting on a terminal.
    WriteAll(dir_.File("in"), input);
    // The prefix goes in unquoted, because it has to set variables or start env. It must end in a
    // blank, and a caller who gives one also chooses the registry file, since --registry is added
    // only without it.
    std::string cmd = prefix + Quote(Admin());
    if (prefix.empty()) cmd += " --registry " + Quote(Registry());
    for (const std::string& a : args) cmd += " " + Quote(a);
    cmd += " <" + Quote(dir_.File("in")) + " >" + Quote(dir_.File("out")) + " 2>" + Quote(dir_.File("err"));
    int status = std::system(cmd.c_str());
    // std::system returns a wait status that must be decoded first. Exit codes lie between 0 and
    // 255, so -1 cannot be mistaken for one.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(dir_.File("out")), ReadAll(dir_.File("err"))};
  }

  TempDir dir_;
};

TEST_F(RegCommandTest, AddQueryDelete) {
  Result r = Run({"reg", "add", kKey, "/v", "Serverport", "/t", "REG_DWORD", "/d", "55053"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "The operation completed successfully.\n");
  EXPECT_EQ(Run({"reg", "add", kKey, "/v", "Home Directory", "/t", "REG_SZ", "/d", "/srv/files"}).code, 0);
  // Options work with a dash as well as a slash and in either case, type names in lower case too,
  // and numbers may be hexadecimal.
  EXPECT_EQ(Run({"reg", "add", kKey, "-v", "Hex", "-t", "reg_dword", "-d", "0x10", "-F"}).code, 0);
  EXPECT_EQ(Run({"reg", "add", std::string(kKey) + "\\Sub"}).code, 0);
  // Values stay in the order they were added, and a key added without a value gets an empty
  // section. 55053 is 0xd70d, padded to eight digits in the file but printed without padding by
  // the query below.
  EXPECT_EQ(ReadAll(Registry()),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D]\n"
            "\"Serverport\"=dword:0000d70d\n"
            "\"Home Directory\"=\"/srv/files\"\n"
            "\"Hex\"=dword:00000010\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D\\Sub]\n\n");

  r = Run({"reg", "query", kKey});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string("\n") + kFullKey +
                       "\n"
                       "    Serverport    REG_DWORD    0xd70d\n"
                       "    Home Directory    REG_SZ    /srv/files\n"
                       "    Hex    REG_DWORD    0x10\n\n" +
                       kFullKey + "\\Sub\n");
  // Key and value are found in any case, and the answer shows the stored spelling.
  r = Run({"reg", "query", "hkey_local_machine\\software\\velmora\\services\\server\\brel_strova2d", "/v",
           "serverport"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string("\n") + kFullKey + "\n    Serverport    REG_DWORD    0xd70d\n\n");

  // An unset default value is reported as such with code 0, whereas a named value that is missing
  // gives code 1 further down.
  r = Run({"reg", "query", kKey, "/ve"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string("\n") + kFullKey + "\n    (Default)    REG_SZ    (value not set)\n\n");
  // No type is given, and the query that follows shows that it becomes REG_SZ.
  EXPECT_EQ(Run({"reg", "add", kKey, "/ve", "/d", "default text", "/f"}).code, 0);
  r = Run({"reg", "query", kKey, "/ve"});
  EXPECT_EQ(r.out, std::string("\n") + kFullKey + "\n    (Default)    REG_SZ    default text\n\n");
  EXPECT_EQ(Run({"reg", "delete", kKey, "/ve", "/f"}).code, 0);

  r = Run({"reg", "delete", kKey, "/v", "Serverport", "/f"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Run({"reg", "query", kKey, "/v", "Serverport"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ERROR: The system was unable to find the specified registry key or value.\n");
  // No section was ever written for this key; it exists only as the parent of others. Deleting it
  // takes everything below along, so the next query and delete both fail.
  EXPECT_EQ(Run({"reg", "delete", "HKLM\\SOFTWARE\\Velmora", "/f"}).code, 0);
  EXPECT_EQ(Run({"reg", "query", kKey}).code, 1);
  EXPECT_EQ(Run({"reg", "delete", kKey, "/f"}).code, 1);
}

TEST_F(RegCommandTest, AsksBeforeOverwritingOrDeleting) {
  ASSERT_EQ(Run({"reg", "add", kKey, "/v", "UserCount", "/t", "REG_DWORD", "/d", "70"}).code, 0);
  Result r = Run({"reg", "add", kKey, "/v", "UserCount", "/t", "REG_DWORD", "/d", "5"}, "no\n");
  EXPECT_EQ(r.code, 1);
  // The answer comes from a file and is not echoed, so the closing message follows the question on
  // the same line.
  EXPECT_EQ(r.out, "Value UserCount exists, overwrite(Yes/No)? The operation was canceled by the user.\n");
  r = Run({"reg", "delete", kKey, "/v", "UserCount"}, "");  // no answer is no
  EXPECT_EQ(r.code, 1);
  // 70 is 0x46: neither the refused overwrite nor the unanswered delete changed the value.
  EXPECT_NE(ReadAll(Registry()).find("dword:00000046"), std::string::npos);
  r = Run({"reg", "add", kKey, "/v", "UserCount", "/t", "REG_DWORD", "/d", "5"}, "yes\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(ReadAll(Registry()).find("dword:00000005"), std::string::npos);
  r = Run({"reg", "delete", kKey}, "y\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string("Permanently delete the registry key ") + kFullKey +
                       " (Yes/No)? The operation completed successfully.\n");
}

TEST_F(RegCommandTest, RefusesBadInput) {
  // Unknown or absent roots, an empty path component, and adding to or deleting a root itself are
  // key name errors. The rest are syntax errors; 4294967296 is 2 to the power of 32, one more than
  // a DWORD holds.
  struct Case {
    std::vector<std::string> args;
    const char* error_start;
  } cases[] = {
      {{"reg", "query", "HKXX\\SOFTWARE"}, "ERROR: Invalid key name."},
      {{"reg", "query", "SOFTWARE\\Velmora"}, "ERROR: Invalid key name."},
      {{"reg", "add", "HKLM\\A\\\\B", "/v", "x"}, "ERROR: Invalid key name."},
      {{"reg", "add", "HKLM", "/v", "x", "/f"}, "ERROR: Invalid key name."},
      {{"reg", "delete", "HKLM", "/f"}, "ERROR: Invalid key name."},
      {{"reg", "add", kKey, "/v", "x", "/t", "REG_DWORD", "/d", "12ab", "/f"}, "ERROR: Invalid syntax."},
      {{"reg", "add", kKey, "/v", "x", "/t", "REG_DWORD", "/d", "4294967296", "/f"}, "ERROR: Invalid syntax."},
      {{"reg", "add", kKey, "/v", "x", "/t", "REG_WHAT", "/f"}, "ERROR: Invalid syntax."},
      {{"reg", "add", kKey, "/v"}, "ERROR: Invalid syntax."},
      {{"reg", "add", kKey, "/v", "a", "/v", "b"}, "ERROR: Invalid syntax."},
      {{"reg", "query", kKey, "/f"}, "ERROR: Invalid syntax."},
      {{"reg", "copy", kKey}, "ERROR: Invalid syntax."},
      {{"reg"}, "ERROR: Invalid syntax."},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args.back();
    EXPECT_EQ(r.err.substr(0, std::string(c.error_start).size()), c.error_start) << r.err;
  }
  // Some rows name a valid key and pass /f, so this also shows that arguments are checked before
  // the file is created.
  EXPECT_FALSE(std::filesystem::exists(Registry())) << "nothing was written";
}

// The port values of the service key are checked as the service checks
// them at start; a refused value leaves the file as it was.
TEST_F(RegCommandTest, RefusesPortsTheServiceCannotListenOn) {
  // Sets up a stored range of 55100 to 55109, against which the refused rows are measured.
  ASSERT_EQ(Run({"reg", "add", kKey, "/v", "Custom PASV min port", "/t", "REG_DWORD", "/d", "55100"}).code, 0);
  ASSERT_EQ(Run({"reg", "add", kKey, "/v", "Custom PASV max port", "/t", "REG_DWORD", "/d", "55109"}).code, 0);
  const std::string before = ReadAll(Registry());
  struct Case {
    const char* name;
    const char* data;
    const char* message;
  } refused[] = {
      {"Serverport", "70000", "ERROR: Serverport is 70000, which is not a port (1-65535); the value is not written.\n"},
      {"Serverport", "0", "ERROR: Serverport is 0, which is not a port (1-65535); the value is not written.\n"},
      {"serverport", "0x10000", "ERROR: Serverport is 65536, which is not a port (1-65535); the value is not written.\n"},
      {"Custom PASV min port", "55110",
       "ERROR: Custom PASV min port (55110) is above Custom PASV max port (55109); the value is not written.\n"},
      {"Custom PASV max port", "55099",
       "ERROR: Custom PASV min port (55100) is above Custom PASV max port (55099); the value is not written.\n"},
  };
  // Each end of the range is checked against the other as it stands in the file: a minimum of
  // 55110 fails against the stored 55109, and a maximum of 55099 against the stored 55100. 0x10000
  // is 65536, the first number above the port range.
  for (const Case& c : refused) {
    // /f skips the question about overwriting, but not the port check.
    Result r = Run({"reg", "add", kKey, "/v", c.name, "/t", "REG_DWORD", "/d", c.data, "/f"});
    EXPECT_EQ(r.code, 1) << c.name << " " << c.data;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadAll(Registry()), before) << c.name << " " << c.data;
  }
  // The edges of the range, a range of one port, and the same name under another key.
  EXPECT_EQ(Run({"reg", "add", kKey, "/v", "Serverport", "/t", "REG_DWORD", "/d", "1", "/f"}).code, 0);
  EXPECT_EQ(Run({"reg", "add", kKey, "/v", "Serverport", "/t", "REG_DWORD", "/d", "65535", "/f"}).code, 0);
  EXPECT_EQ(Run({"reg", "add", kKey, "/v", "Custom PASV max port", "/t", "REG_DWORD", "/d", "55100", "/f"}).code, 0);
  // The check belongs to the service key itself, so a key below it may hold 70000 under the same
  // name.
  EXPECT_EQ(Run({"reg", "add", std::string(kKey) + "\\Other", "/v", "Serverport", "/t", "REG_DWORD", "/d", "70000"}).code, 0);

  // A bad port written by hand blocks no other value, and is mended by reg add.
  WriteAll(Registry(), std::string("Windows Registry Editor Version 5.00\n\n[") + kFullKey +
                           "]\n\"Serverport\"=dword:00011170\n\n");
  // The file now holds 0x11170, which is 70000. It does not stop this write, because the stored
  // port is not the value being changed.
  EXPECT_EQ(Run({"reg", "add", kKey, "/v", "Home Directory", "/d", "/srv/files", "/f"}).code, 0);
  // With no maximum in the file there is nothing to compare the minimum with, and it is accepted.
  EXPECT_EQ(Run({"reg", "add", kKey, "/v", "Custom PASV min port", "/t", "REG_DWORD", "/d", "55100", "/f"}).code, 0);
  EXPECT_EQ(Run({"reg", "add", kKey, "/v", "Serverport", "/t", "REG_DWORD", "/d", "55053", "/f"}).code, 0);
}

TEST_F(RegCommandTest, ShowsSecretsOnlyWhenAskedByName) {
  ASSERT_EQ(Run({"reg", "add", kKey, "/v", "CipherKeyValue", "/d", "s3cret-key", "/f"}).code, 0);
  Result r = Run({"reg", "query", kKey});
  // Listing the whole key still names the value but leaves its data out; only the query by name
  // further down prints it.
  EXPECT_EQ(r.out.find("s3cret-key"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CipherKeyValue"), std::string::npos);
  r = Run({"reg", "query", kKey, "/v", "CipherKeyValue"});
  EXPECT_NE(r.out.find("    CipherKeyValue    REG_SZ    s3cret-key\n"), std::string::npos) << r.out;
}

TEST_F(RegCommandTest, KeepsAWindowsExportsEncoding) {
  WriteAll(Registry(), Utf16File("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\"
                                 "Velmora\\Services\\Server\\Brel_Strova2D]\r\n\"CipherKeyValue\"=\"12345\"\r\n\r\n"));
  // The new value must join the file in its existing encoding and with its CRLF line ends, not in
  // the plain form with bare newlines that a new file gets.
  ASSERT_EQ(Run({"reg", "add", kKey, "/v", "Serverport", "/t", "REG_DWORD", "/d", "55053", "/f"}).code, 0);
  EXPECT_EQ(ReadAll(Registry()),
            Utf16File("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\"
                      "Server\\Brel_Strova2D]\r\n\"CipherKeyValue\"=\"12345\"\r\n\"Serverport\"=dword:0000d70d\r\n\r\n"));
}

TEST_F(RegCommandTest, FindsTheFileFromEnvironmentOrInstance) {
  const std::string other = dir_.File("other.reg");
  Result r = Run({"reg", "add", kKey, "/v", "A", "/d", "1", "/f"}, "", "STROVA2D_REGISTRY=" + Quote(other) + " ");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(ReadAll(other).find("\"A\"=\"1\""), std::string::npos);
  // env -u removes the variable, so one inherited from the surroundings of the test run cannot
  // take part. The file is then registry.reg in the instance directory.
  r = Run({"--instance", dir_.path(), "reg", "add", kKey, "/v", "B", "/d", "2", "/f"}, "", "env -u STROVA2D_REGISTRY ");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(ReadAll(Registry()).find("\"B\"=\"2\""), std::string::npos);
  // --registry wins over the environment.
  r = Run({"--registry", Registry(), "reg", "query", kKey, "/v", "B"}, "", "STROVA2D_REGISTRY=" + Quote(other) + " ");
  // other.reg holds only A, so finding B proves that the file named on the command line was the
  // one read.
  EXPECT_EQ(r.code, 0) << r.err;
}

// Two programs adding values to the same file at the same time lose none.
TEST_F(RegCommandTest, ConcurrentProgramsLoseNoValue) {
  constexpr int kWrites = 40;
  // Each writer is a background subshell that starts the program 40 times in a row and ends with
  // status 1 at the first failure.
  std::string loops;
  for (const char* who : {"A", "B"}) {
    loops += "(i=0; while [ $i -lt " + std::to_string(kWrites) + " ]; do " + Quote(Admin()) + " --registry " +
             Quote(Registry()) + " reg add " + Quote(kKey) + " /v " + who + "$i /t REG_DWORD /d $i /f >/dev/null || exit 1; " +
             "i=$((i+1)); done) & ";
  }
  // The script already contains quoted words, and quoting it once more carries them intact through
  // the outer shell to the inner one.
  std::string cmd = "sh -c " + Quote(loops + "wait %1 && wait %2");
  // Plain `wait` keeps the status of neither job, so each is waited for by number.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::shared_ptr<const RegistryData> data;
  RegistryFile file(Registry());
  ASSERT_EQ(file.Read(&data), kRegistrySuccess);
  // All 80 values must be there. If one program wrote back a copy read before the other's write,
  // that other value would be gone; comparing the data with i also catches values that were mixed
  // up.
  for (int i = 0; i < kWrites; ++i) {
    for (const char* who : {"A", "B"}) {
      const RegistryValue* v = data->FindValue(kFullKey, who + std::to_string(i));
      ASSERT_NE(v, nullptr) << who << i;
      EXPECT_EQ(v->data, RegistryDwordData(static_cast<uint32_t>(i)));
    }
  }
}

}  // namespace
}  // namespace strova
