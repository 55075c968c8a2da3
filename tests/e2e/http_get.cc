/*
 * Sends one GET over a fresh TCP socket, collects what the peer sends, then cuts status and body
 * out of the text. An address that does not parse, a failed connection and text without a complete
 * header all give the default reply: status 0 and an empty body.
 */
#include "tests/e2e/http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

namespace strova::e2e {

HttpReply HttpGet(uint16_t port, const std::string& path, const std::string& address) {
  HttpReply reply;
  sockaddr_storage to{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
  // v4 and v6 view the same zeroed storage, and the branch that parses sets the family that
  // socket() reads below as ss_family.
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    return reply;
  }
  const int fd = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string text;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), length) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[8192];
      ssize_t n;
      while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  // "HTTP/1.1 200 OK\r\n...\r\n\r\nbody"
  const size_t space = text.find(' ');
  const size_t head_end = text.find("\r\n\r\n");
  if (!text.starts_with("HTTP/") || space == std::string::npos || head_end == std::string::npos) return reply;
  // In "HTTP/1.1 200 OK" the first blank is at 8, so atoi starts at 9 and stops at the next blank:
  // 200.
  reply.status = std::atoi(text.c_str() + space + 1);
  reply.body = text.substr(head_end + 4);
  return reply;
}

}  // namespace strova::e2e
