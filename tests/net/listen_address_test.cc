/*
 * Checks how listen address texts are parsed, how peer address texts are normalized, and how real
 * sockets behave on the parsed addresses. The first two run tables through a loop each. The socket
 * tests open a listener on port 0 and read the chosen port back, so they depend on no fixed port
 * being free.
 */
#include "net/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/ip_info.h"
#include "net/listen_socket.h"

namespace strova {
namespace {

TEST(ListenAddress, ParsesAddressesOfBothFamilies) {
  struct Case {
    const char* text;
    bool valid;
    const char* shown;
    const char* specific_ipv4;
    // True for ::1 but false for ::, because a listener on :: takes IPv4 clients as well.
    bool ipv6_only;
  } cases[] = {
      {"0.0.0.0", true, "0.0.0.0", "", false},
      {"127.0.0.1", true, "127.0.0.1", "127.0.0.1", false},
      {"::", true, "::", "", false},
      {"::1", true, "::1", "", true},
      {"0:0:0:0:0:0:0:1", true, "::1", "", true},
      {"::ffff:127.0.0.1", true, "127.0.0.1", "127.0.0.1", false},
      {"", false, "", "", false},
      {"localhost", false, "", "", false},
      {"127.0.0.1:55053", false, "", "", false},
      {"[::1]", false, "", "", false},
      {"256.1.1.1", false, "", "", false},
  };
  for (const Case& c : cases) {
    ListenAddress address;
    ASSERT_EQ(ListenAddress::Parse(c.text, &address), c.valid) << c.text;
    // A refused text leaves no parsed value to compare, so the other columns of its row are only
    // fillers.
    if (!c.valid) continue;
    EXPECT_EQ(address.text(), c.shown) << c.text;
    EXPECT_EQ(address.SpecificIPv4(), c.specific_ipv4) << c.text;
    EXPECT_EQ(address.IsIPv6Only(), c.ipv6_only) << c.text;
  }
  ListenAddress v6;
  ASSERT_TRUE(ListenAddress::Parse("::1", &v6));
  EXPECT_EQ(v6.WithPort(55053), "[::1]:55053");
  // A default-constructed address is the IPv4 wildcard. Only IPv6 gets brackets, which keep its
  // own colons apart from the one before the port.
  EXPECT_EQ(ListenAddress().WithPort(55053), "0.0.0.0:55053");
}

TEST(ListenAddress, PeerAddressesCompareAsOneText) {
  struct Case {
    const char* text;
    const char* normal;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"::FFFF:10.1.2.3", "10.1.2.3"},
      {"::1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"fe80::1%lo", "fe80::1%lo"},  // not an address text: as it is
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizedAddress(c.text), c.normal) << c.text;
}

TEST(ListenAddress, EveryAddressTakesAnIPv4ClientUnderItsIPv4Address) {
  ListenAddress any;
  ASSERT_TRUE(ListenAddress::Parse("::", &any));
  CListenSocket listener;
  const char* step = "";
  // A host without IPv6 cannot open ::, and that skips the test instead of failing it.
  if (!listener.Open(0, &step, any)) GTEST_SKIP() << "no IPv6 here: " << listener.error();
  int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::string address;
  int fd = listener.Accept(&address);
  ASSERT_GE(fd, 0);
  // Not "::ffff:127.0.0.1": the data connection's peer is compared with it.
  EXPECT_EQ(address, "127.0.0.1");
  close(fd);
  close(peer);
}

TEST(ListenAddress, AFailedOpenNamesAddressPortAndReason) {
  CListenSocket first;
  const char* step = "";
  ListenAddress loopback;
  ASSERT_TRUE(ListenAddress::Parse("127.0.0.1", &loopback));
  ASSERT_TRUE(first.Open(0, &step, loopback));
  CListenSocket second;
  // The first listener still holds the port here, so bind is the step that must fail.
  EXPECT_FALSE(second.Open(first.port(), &step, loopback));
  EXPECT_STREQ(step, "bind");
  EXPECT_EQ(second.error(), "bind 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use");
}

}  // namespace
}  // namespace strova
