// Checks of the harness itself, with stand-in programs instead of strova2d, so
// that a fault in the harness does not show up as a fault of the service.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/free_port.h"
#include "tests/e2e/service_log_reader.h"
#include "tests/e2e/service_process.h"
#include "tests/e2e/test_instance.h"

namespace strova::e2e {
namespace {

// Setters only collect values; nothing is read back from disk until WriteRegistry has run.
TEST(TestInstanceTest, WritesRegistryFileReadableOnlyByOwner) {
  TestInstance instance;
  instance.SetString(kServiceKey, "Home Directory", "C:\\Share \"x\"");
  instance.SetDword(kServiceKey, "Serverport", 55053);
  instance.SetDword(kServiceKey, "Serverport", 1234);  // replaces the first
  ASSERT_TRUE(instance.WriteRegistry());

  // Backslashes and quotes are each escaped with a backslash, so C:\Share "x" is stored as
  // C:\\Share \"x\". The number is written as eight hex digits: 1234 is 0x4d2, hence 000004d2.
  EXPECT_EQ(ReadWholeFile(instance.Path("registry.reg")),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D]\r\n"
            "\"Home Directory\"=\"C:\\\\Share \\\"x\\\"\"\r\n"
            "\"Serverport\"=dword:000004d2\r\n");
  // The mask drops the file type bits, leaving only the permissions to compare.
  struct stat st;
  ASSERT_EQ(stat(instance.Path("registry.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// SetIni needs no separate write step: the file is read right after the last call. The second
// UserCount replaces the first in its place, and the sections keep the order of their first use.
TEST(TestInstanceTest, IniKeysAccumulatePerSection) {
  TestInstance instance;
  ASSERT_TRUE(instance.SetIni("ServerInfo.ini", "ServerInfo", "UserCount", "1"));
  ASSERT_TRUE(instance.SetIni("ServerInfo.ini", "GroupInfo", "Version", "3"));
  ASSERT_TRUE(instance.SetIni("ServerInfo.ini", "ServerInfo", "UserCount", "2"));
  EXPECT_EQ(ReadWholeFile(instance.Path("ServerInfo.ini")),
            "[ServerInfo]\r\nUserCount=2\r\n[GroupInfo]\r\nVersion=3\r\n");
}

TEST(TestInstanceTest, DirectoryIsRemovedAfterwards) {
  // The path is copied out because it is checked after the inner scope has destroyed the instance.
  // The file written there makes the directory non-empty, so the removal has to cover its
  // contents.
  std::string dir;
  {
    TestInstance instance;
    dir = instance.dir();
    ASSERT_TRUE(instance.WriteFile("x", "y"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// The file for hour 10 is written before the one for hour 09, so the expected order cannot come
// from the order of creation.
TEST(ServiceLogReaderTest, DecodesEveryHourlyFileInOrder) {
  TestInstance instance;
  std::filesystem::create_directory(ServiceLogDir(instance.dir()));
  // Each ASCII character becomes its byte followed by a zero byte, which is UTF-16 little-endian.
  auto utf16 = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  ASSERT_TRUE(instance.WriteFile("Log_Brel_Strova2DServer/Brel_Strova2D_Log_2026121810.txt",
                                 "\xFF\xFE" + utf16("b\r\n")));
  // The explicit length 2 keeps the zero byte, at which a plain C string would end.
  ASSERT_TRUE(instance.WriteFile("Log_Brel_Strova2DServer/Brel_Strova2D_Log_2026121809.txt",
                                 "\xFF\xFE" + utf16("a\r\n") + std::string("\xAC\0", 2)));  // U+00AC
  ASSERT_TRUE(instance.WriteFile("Log_Brel_Strova2DServer/other.txt", utf16("c")));
  // Byte order marks are gone and U+00AC comes out as UTF-8 C2 AC. The literal is split before "b"
  // because b is a hex digit and would extend the \xAC escape.
  EXPECT_EQ(ReadServiceLog(instance.dir()), "a\r\n\xC2\xAC" "b\r\n");
  EXPECT_EQ(CountOccurrences("aXaXa", "a"), 3u);
}

TEST(FreePortTest, FindsBindablePorts) {
  EXPECT_NE(FindFreePort(), 0);
  EXPECT_NE(FindFreePortRange(3), 0);
}

// A stand-in service: a shell script that records its arguments and then
// either stops on SIGTERM or ignores it.
std::string WriteScript(const TestInstance& instance, bool ignore_term) {
  // Exit code 7 tells a handled SIGTERM apart from a death by the signal itself.
  std::string path = instance.Path("fake-service");
  std::string trap = ignore_term ? "trap '' TERM\n" : "trap 'exit 7' TERM\n";
  // The trap is set before the first echo, so any output proves that it is in place. The sleeps
  // are short because the shell runs a trap only once its foreground command has ended.
  EXPECT_TRUE(instance.WriteFile("fake-service", "#!/bin/sh\n" + trap +
                                                     "echo \"args: $*\"\n"
                                                     "echo oops >&2\n"
                                                     "while :; do sleep 0.02; done\n"));
  chmod(path.c_str(), 0700);
  return path;
}

TEST(ServiceProcessTest, StopsWithSigtermAndCapturesOutput) {
  TestInstance instance;
  ServiceProcess process;
  ASSERT_TRUE(process.Start(WriteScript(instance, false), instance.dir(), {"x"}))
      << process.error();
  EXPECT_TRUE(process.Running());
  // Waits up to 500 times 10 ms, about 5 seconds, for the first output. A SIGTERM sent before the
  // trap is set would end the shell without code 7.
  for (int i = 0; i < 500 && process.Stdout().empty(); ++i) usleep(10000);
  EXPECT_TRUE(process.Stop());
  EXPECT_FALSE(process.killed());
  EXPECT_EQ(process.exit_code(), 7);
  EXPECT_EQ(process.Stdout(), "args: --instance " + instance.dir() + " x\n");
  EXPECT_EQ(process.Stderr(), "oops\n");
}

TEST(ServiceProcessTest, KillsAChildThatIgnoresSigterm) {
  TestInstance instance;
  ServiceProcess process;
  ASSERT_TRUE(process.Start(WriteScript(instance, true), instance.dir()));
  for (int i = 0; i < 500 && process.Stdout().empty(); ++i) usleep(10000);
  // False means that the child had to be killed, not that it survived; it is no longer running
  // afterwards.
  EXPECT_FALSE(process.Stop(200));
  EXPECT_TRUE(process.killed());
  EXPECT_FALSE(process.Running());
}

TEST(ServiceProcessTest, MissingProgramIsAnError) {
  TestInstance instance;
  ServiceProcess process;
  // A failed exec has to be reported by Start itself, with the program's path in the error text.
  EXPECT_FALSE(process.Start(instance.Path("none"), instance.dir()));
  EXPECT_NE(process.error().find("none"), std::string::npos);
}

}  // namespace
}  // namespace strova::e2e
