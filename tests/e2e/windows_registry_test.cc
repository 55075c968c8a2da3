// The real strova2d on a registry file exported from Windows: it reads the
// UTF-16LE export and writes its defaults back into it without losing any
// other value or the file's encoding.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/e2e/free_port.h"
#include "tests/e2e/service_log_reader.h"
#include "tests/e2e/service_process.h"
#include "tests/e2e/test_instance.h"

namespace strova::e2e {
namespace {

// How long a stop may take before it counts as hanging: generous, since
// sanitizers and a loaded machine slow the shutdown down.
constexpr int kStopGraceMs = 20000;

// ASCII letters lower-cased; other bytes kept.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

// Waits until the log holds `needle` or the process ends.
bool WaitForLogText(const TestInstance& instance, ServiceProcess& process,
                    const std::string& needle) {
  for (int i = 0; i < 3000; ++i) {
    if (ReadServiceLog(instance.dir()).find(needle) != std::string::npos) return true;
    if (!process.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ReadServiceLog(instance.dir()).find(needle) != std::string::npos;
}

std::string Utf16LeWithBom(const std::string& utf8) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : ToUtf16(utf8)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string FromUtf16Le(const std::string& bytes) {
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return ToUtf8(units);
}

TEST(WindowsRegistryTest, ExportIsReadAndKeepsItsOtherValuesWhenWrittenBack) {
  TestInstance instance;
  uint16_t port = FindFreePort();
  char port_hex[16];
  snprintf(port_hex, sizeof port_hex, "%08x", port);
  // Free passive ports, so that runs beside each other do not share the
  // default range.
  const uint16_t pasv = FindFreePortRange(2);
  char pasv_values[128];
  snprintf(pasv_values, sizeof pasv_values,
           "\"Custom PASV min port\"=dword:%08x\r\n\"Custom PASV max port\"=dword:%08x\r\n"
           "\"Metrics address\"=\"\"\r\n",
           pasv, pasv + 1u);
  const std::string export_text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D]\r\n"
      "\"CipherKeyValue\"=\"8642\"\r\n"
      "\"Serverport\"=dword:" + std::string(port_hex) + "\r\n" + std::string(pasv_values) +
      "\"Home Directory\"=\"D:\\\\Share\\\\\u00c4rzte\"\r\n"
      "\"Blob\"=hex:01,02,03,\\\r\n  04,05\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Database]\r\n"
      "\"SetDBType\"=\"SQLITE\"\r\n";
  ASSERT_TRUE(instance.WriteFile("registry.reg", Utf16LeWithBom(export_text)));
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
           "\"home directory\"=\"d:\\\\share\\\\\u00c4rzte\"", "\"setdbtype\"=\"sqlite\"",
           "\"usercount\"=dword:00000003", "\"maximum user count\"=dword:00000006",
           "\"number of threads\"=dword:"}) {
    EXPECT_NE(reg.find(kept), std::string::npos) << kept << " missing in\n" << reg;
  }
  EXPECT_NE(reg.find("\"blob\"=hex:01,02,03,"), std::string::npos) << reg;
}

}  // namespace
}  // namespace strova::e2e
