/*
 * Turns a text list of addresses and prefixes into a TrustedProxies set and checks which addresses
 * the set then holds. Parse either fills the set or names the entry it refused, and Contains is
 * asked with address text afterwards, so the second test builds on the parsing that the first one
 * covers.
 */
#include "net/trusted_proxies.h"

#include <gtest/gtest.h>

namespace strova {
namespace {

TEST(TrustedProxies, ParsesAddressesAndPrefixesOfBothFamilies) {
  struct Case {
    const char* text;
    bool valid;
    const char* bad;
  } cases[] = {
      {"", true, ""},
      {"127.0.0.10", true, ""},
      {"127.0.0.10, 10.1.0.0/16 fd00::/8\t::1", true, ""},
      {"10.0.0.0/0", true, ""},
      {"::ffff:10.0.0.0/104", true, ""},
      {"10.0.0.0/33", false, "10.0.0.0/33"},
      {"fd00::/129", false, "fd00::/129"},
      {"10.0.0.1, proxy.example", false, "proxy.example"},
      {"10.0.0.0/", false, "10.0.0.0/"},
      {"10.0.0.0/-1", false, "10.0.0.0/-1"},
      {"10.0.0.0/8x", false, "10.0.0.0/8x"},
  };
  for (const Case& c : cases) {
    // A fresh string for each row means that an accepted row must leave bad empty.
    TrustedProxies proxies;
    std::string bad;
    ASSERT_EQ(TrustedProxies::Parse(c.text, &proxies, &bad), c.valid) << c.text;
    EXPECT_EQ(bad, c.bad) << c.text;
  }
}

TEST(TrustedProxies, ContainsOnlyTheAddressesOfItsEntries) {
  TrustedProxies proxies;
  std::string bad;
  ASSERT_TRUE(TrustedProxies::Parse("127.0.0.10, 10.1.128.0/17, fd00:1::/32, ::ffff:192.168.0.0/120", &proxies, &bad));
  struct Case {
    const char* address;
    bool contained;
  } cases[] = {
      {"127.0.0.10", true},   {"127.0.0.11", false},       {"10.1.128.0", true},   {"10.1.255.255", true},
      {"10.1.127.255", false}, {"10.2.128.1", false},       {"fd00:1::5", true},     {"fd00:1:ffff::1", true},
      {"fd00:2::1", false},    {"192.168.0.77", true},      {"192.168.1.1", false},  {"::ffff:127.0.0.10", true},
      {"::1", false},          {"", false},                 {"not an address", false},
  };
  for (const Case& c : cases) EXPECT_EQ(proxies.Contains(c.address), c.contained) << c.address;
  TrustedProxies none;
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.Contains("127.0.0.10"));
}

}  // namespace
}  // namespace strova
