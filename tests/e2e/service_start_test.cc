// Start and stop of the real strova2d in a console run: what it prints, what
// it writes back to the registry file, and its hourly service log.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/e2e/free_port.h"
#include "tests/e2e/service_log_reader.h"
#include "tests/e2e/service_process.h"
#include "tests/e2e/test_instance.h"
#include "tests/e2e/test_server.h"

namespace strova::e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kStopGraceMs = 10000;  // sanitizers slow the shutdown down
#else
constexpr int kStopGraceMs = 2000;
#endif

// Works byte by byte; in the C locale only A to Z change, so the UTF-8 bytes of U+00C4 stay as
// they are.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

// Tries to bind the port on all IPv4 addresses. SO_REUSEADDR lets a port with only closed
// connections in TIME_WAIT count as free, while a listening server still makes bind fail. The
// answer holds only for the moment of the call.
bool PortIsFree(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return free;
}

// Waits until the log holds `needle` or the process ends.
bool WaitForLogText(const TestInstance& instance, ServiceProcess& process,
                    const std::string& needle) {
  // 3000 rounds of 10 ms wait at least 30 s; a process that ends early breaks the wait.
  for (int i = 0; i < 3000; ++i) {
    if (ReadServiceLog(instance.dir()).find(needle) != std::string::npos) return true;
    if (!process.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reads once more, since the process may have written the line between the last read and its
  // exit.
  return ReadServiceLog(instance.dir()).find(needle) != std::string::npos;
}

// A line of the service log: "[hh:mm:ss:ms] (tid) message" and CR LF, with
// unpadded milliseconds.
std::regex LogLine(const std::string& message) {
  // The message goes into the pattern unescaped, so regex metacharacters in it would act as such.
  // The first group ties the match to the start of a line.
  return std::regex("(^|\n)\\[\\d{2}:\\d{2}:\\d{2}:\\d{1,3}\\] \\(\\d+\\) " + message + "\r\n");
}

// The registry holds the cipher key alone, so the other values checked after the stop were filled
// in by the service.
TEST(ServiceStartTest, RunsFromACipherKeyAloneAndWritesTheDefaultsBack) {
  // With no Serverport set the service takes its fixed default port, so another process holding
  // that port would spoil the test.
  if (!PortIsFree(55053)) GTEST_SKIP() << "the default port 55053 is in use";
  TestInstance instance;
  instance.SetString(kServiceKey, "CipherKeyValue", "20261218");
  ASSERT_TRUE(instance.WriteRegistry());

  ServiceProcess process;
  ASSERT_TRUE(process.Start(Strova2dPath(), instance.dir())) << process.error();
  ASSERT_TRUE(WaitForLogText(instance, process, "SERVICE START"))
      << "stdout: " << process.Stdout() << "\nstderr: " << process.Stderr();
  // Not polled: the text must already be in stdout when the log line is there.
  EXPECT_NE(process.Stdout().find("Service started."), std::string::npos) << process.Stdout();

  // The log: one hourly file in UTF-16LE with a byte-order mark.
  auto files = ServiceLogFiles(instance.dir());
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::regex_search(files.back(),
                                std::regex("/Brel_Strova2D_Log_\\d{10}\\.txt$")));
  EXPECT_TRUE(ReadWholeFile(files.front()).starts_with("\xFF\xFE"));
  std::string log = ReadServiceLog(instance.dir());
  EXPECT_TRUE(std::regex_search(
      log, LogLine("_____________________ SERVICE INITIAL _____________________")))
      << log;
  EXPECT_TRUE(std::regex_search(
      log, LogLine("_____________________ SERVICE START _____________________")))
      << log;

  EXPECT_TRUE(process.Stop(kStopGraceMs)) << "no exit within the grace time after SIGTERM";
  EXPECT_EQ(process.exit_code(), 0);

  std::string reg = Lower(ReadWholeFile(instance.Path("registry.reg")));
  // 0xd70d is 55053, the port probed above; 0x46 is 70 and 0x8c is 140, twice the user count. The
  // thread count is only checked for being there.
  EXPECT_NE(reg.find("\"serverport\"=dword:0000d70d"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"number of threads\"=dword:"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"usercount\"=dword:00000046"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"maximum user count\"=dword:0000008c"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"cipherkeyvalue\"=\"20261218\""), std::string::npos) << reg;
}

TEST(ServiceStartTest, SecondRunWithinTheHourAppendsToTheSameLogFile) {
  TestServer server;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(run == 0 ? server.Start() : server.Restart()) << server.error();
    EXPECT_TRUE(server.Stop(kStopGraceMs));
    EXPECT_EQ(server.process().exit_code(), 0);
  }
  auto files = ServiceLogFiles(server.instance().dir());
  // A change of hour starts a second file with its own byte-order mark, which leaves nothing to
  // check here.
  if (files.size() != 1) GTEST_SKIP() << "the hour changed between the runs";
  std::string bytes = ReadWholeFile(files[0]);
  EXPECT_TRUE(bytes.starts_with("\xFF\xFE"));
  EXPECT_EQ(bytes.find("\xFF\xFE", 2), std::string::npos) << "a second byte-order mark";
  // One start line per run; a log overwritten by the second run would hold just 1.
  EXPECT_EQ(CountOccurrences(ReadServiceLog(server.instance().dir()), "SERVICE START "), 2u);
}

std::string Utf16LeWithBom(const std::string& utf8) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : ToUtf16(utf8)) {
    // Low byte first, whatever the byte order of the machine: U+00C4 becomes C4 00.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string FromUtf16Le(const std::string& bytes) {
  std::u16string units;
  // Starts behind the byte-order mark, so the caller must have checked that it is there.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return ToUtf8(units);
}

TEST(ServiceStartTest, ReadsAWindowsExportAndKeepsItsOtherValues) {
  TestInstance instance;
  uint16_t port = FindFreePort();
  char port_hex[16];
  // Eight lower-case digits, as in 0000d70d for 55053; the same string builds the input and the
  // expected line.
  snprintf(port_hex, sizeof port_hex, "%08x", port);
  const std::string export_text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D]\r\n"
      "\"CipherKeyValue\"=\"8642\"\r\n"
      "\"Serverport\"=dword:" + std::string(port_hex) + "\r\n"
      "\"Home Directory\"=\"D:\\\\Share\\\\\u00c4rzte\"\r\n"
      "\"Blob\"=hex:01,02,03,\\\r\n  04,05\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Database]\r\n"
      "\"SetDBType\"=\"MSSQL\"\r\n";
  ASSERT_TRUE(instance.WriteFile("registry.reg", Utf16LeWithBom(export_text)));
  // The export has no UserCount, so the 3 expected below comes from this file, and the maximum of
  // 6 is twice that.
  ASSERT_TRUE(instance.SetIni("ServerInfo.ini", "ServerInfo", "UserCount", "3"));

  ServiceProcess process;
  ASSERT_TRUE(process.Start(Strova2dPath(), instance.dir())) << process.error();
  ASSERT_TRUE(WaitForLogText(instance, process, "SERVICE START"))
      << "stdout: " << process.Stdout() << "\nstderr: " << process.Stderr();
  EXPECT_TRUE(process.Stop(kStopGraceMs));

  std::string bytes = ReadWholeFile(instance.Path("registry.reg"));
  ASSERT_TRUE(bytes.starts_with("\xFF\xFE")) << "the file's encoding changed";
  std::string reg = Lower(FromUtf16Le(bytes));
  for (const std::string& kept : std::vector<std::string>{
           "\"cipherkeyvalue\"=\"8642\"", "\"serverport\"=dword:" + std::string(port_hex),
        "\"home directory\"=\"d:\\\\share\\\\\u00c4rzte\"", "\"setdbtype\"=\"mssql\"",
        "\"usercount\"=dword:00000003", "\"maximum user count\"=dword:00000006",
        "\"number of threads\"=dword:"}) {
    EXPECT_NE(reg.find(kept), std::string::npos) << kept << " missing in\n" << reg;
  }
  // Compared only up to the third byte, where the input line is wrapped, so the wrapping of the
  // rest is left open.
  EXPECT_NE(reg.find("\"blob\"=hex:01,02,03,"), std::string::npos) << reg;
}

TEST(ServiceStartTest, WithoutCipherKeyTheServiceDoesNotStart) {
  TestInstance instance;
  instance.SetDword(kServiceKey, "Serverport", FindFreePort());
  ASSERT_TRUE(instance.WriteRegistry());
  ServiceProcess process;
  ASSERT_TRUE(process.Start(Strova2dPath(), instance.dir())) << process.error();
  // The service should end by itself; Stop only cleans up. Either way it has ended before the
  // output is read, so the missing start line is final.
  if (!process.WaitExit(15000)) process.Stop();
  std::string output = process.Stdout() + process.Stderr() + ReadServiceLog(instance.dir());
  EXPECT_NE(output.find("Failed to initialize encryption module."), std::string::npos) << output;
  EXPECT_NE(output.find("CipherKeyValue"), std::string::npos) << output;
  EXPECT_EQ(output.find("SERVICE START"), std::string::npos);
}

}  // namespace
}  // namespace strova::e2e
