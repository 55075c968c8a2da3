// One HTTP GET to a loopback port, for the tests of the metrics endpoint.
#pragma once

#include <cstdint>
#include <string>

namespace strova::e2e {

struct HttpReply {
  int status = 0;  // 0 when no reply came
  std::string body;
};

// GET `path` from address:port, address an IPv4 or IPv6 address (HTTP/1.0,
// the whole reply read until the server closes; a receive timeout of 10 s
// guards a server that hangs).
HttpReply HttpGet(uint16_t port, const std::string& path, const std::string& address = "127.0.0.1");

}  // namespace strova::e2e
