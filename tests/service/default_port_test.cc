// The first start of an instance whose registry file holds nothing but the
// cipher key: the service runs on its default port 55053 (metrics on 55200)
// and writes its defaults back. Runs alone (a CTest resource lock), since the
// ports are fixed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "service/affinity.h"
#include "tests/e2e/service_log_reader.h"
#include "tests/e2e/service_process.h"
#include "tests/e2e/test_instance.h"
#include "tests/service/run_support.h"
#include "tests/service/test_support.h"

namespace strova {
namespace {

// True when a listening socket could take the port now.
bool PortIsFree(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0;
  close(fd);
  return free;
}

TEST(DefaultPortRunTest, ConsoleRunOnARegistryFileWithOnlyTheCipherKey) {
  if (!PortIsFree(55053)) GTEST_SKIP() << "port 55053 is in use on this machine";
  // The data servers take the default passive range: the service does not
  // start without every one of its ports.
  for (uint16_t port = 55100; port <= 55109; ++port) {
    if (!PortIsFree(port)) GTEST_SKIP() << "passive port " << port << " is in use on this machine";
  }
  if (!PortIsFree(55200)) GTEST_SKIP() << "the metrics port 55200 is in use on this machine";
  e2e::TestInstance instance;
  instance.SetString(e2e::kServiceKey, "CipherKeyValue", "1357924680");
  ASSERT_TRUE(instance.WriteRegistry());

  e2e::ServiceProcess process;
  ASSERT_TRUE(process.Start(e2e::Strova2dPath(), instance.dir())) << process.error();
  ASSERT_TRUE(WaitUntil([&] {
    return !process.Running() ||
           e2e::CountOccurrences(e2e::ReadServiceLog(instance.dir()), "SERVICE START") >= 1;
  }));
  // Another program (or a test beside this one) may take a default port
  // between the check above and the start: that says nothing of the service.
  if (!process.Running() && process.Stderr().find("Address already in use") != std::string::npos) {
    GTEST_SKIP() << "a default port was taken meanwhile: " << process.Stderr();
  }
  ASSERT_TRUE(process.Running()) << process.Stderr();
  // The service exits by itself after SIGTERM (the bound only tells a hang
  // from a slow machine).
  ASSERT_TRUE(process.Stop(20000)) << process.Stderr();
  EXPECT_EQ(process.exit_code(), 0);
  EXPECT_EQ(process.Stdout(), "Service started.\nService stopped.\n");

  EXPECT_EQ(ServiceKeyNumber(instance, "Serverport"), 55053);
  EXPECT_EQ(ServiceKeyNumber(instance, "Number of Threads"), ProcessorCount());
  EXPECT_EQ(ServiceKeyNumber(instance, "UserCount"), 70);
  EXPECT_EQ(ServiceKeyNumber(instance, "Maximum user count"), 140);
  EXPECT_NE(ReadFileBytes(instance.Path("registry.reg")).find("\"Metrics address\"=\"127.0.0.1:55200\""),
            std::string::npos);

  std::vector<std::string> files = e2e::ServiceLogFiles(instance.dir());
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::regex_search(
      files.back(), std::regex("/Log_Brel_Strova2DServer/Brel_Strova2D_Log_[0-9]{10}\\.txt$")))
      << files.back();
  EXPECT_EQ(ReadFileBytes(files.front()).substr(0, 2), "\xFF\xFE");
  std::string log = e2e::ReadServiceLog(instance.dir());
  const std::string stamp = kLogStampPattern;
  EXPECT_TRUE(std::regex_search(
      log, std::regex(stamp + "_____________________ SERVICE INITIAL _____________________\r\n")))
      << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex(stamp + "_____________________ SERVICE START _____________________\r\n")))
      << log;
}

}  // namespace
}  // namespace strova
