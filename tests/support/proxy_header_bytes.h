// PROXY protocol headers as a load balancer sends them, for tests that play
// the balancer in front of the service.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>

namespace strova {

// A version 2 header: command 1 (PROXY) over TCP, IPv4 or IPv6 by the
// source's form, or command 0 (LOCAL) with no addresses; extra (TLVs) after
// the addresses.
inline std::string ProxyV2Header(const std::string& source, uint16_t source_port,
                                 const std::string& destination, uint16_t destination_port,
                                 const std::string& extra = std::string()) {
  std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
  std::string block;
  const bool v6 = source.find(':') != std::string::npos;
  unsigned char address[16];
  inet_pton(v6 ? AF_INET6 : AF_INET, source.c_str(), address);
  block.append(reinterpret_cast<const char*>(address), v6 ? 16 : 4);
  inet_pton(v6 ? AF_INET6 : AF_INET, destination.c_str(), address);
  block.append(reinterpret_cast<const char*>(address), v6 ? 16 : 4);
  for (uint16_t port : {source_port, destination_port}) {
    block.push_back(static_cast<char>(port >> 8));
    block.push_back(static_cast<char>(port & 0xFF));
  }
  block += extra;
  header.push_back('\x21');
  header.push_back(v6 ? '\x21' : '\x11');
  header.push_back(static_cast<char>(block.size() >> 8));
  header.push_back(static_cast<char>(block.size() & 0xFF));
  return header + block;
}

// A version 2 LOCAL header, as a balancer's health check sends it.
inline std::string ProxyV2Local() { return std::string("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16); }

// A version 1 line for a TCP4 or TCP6 connection.
inline std::string ProxyV1Header(const std::string& source, uint16_t source_port,
                                 const std::string& destination, uint16_t destination_port) {
  const char* protocol = source.find(':') != std::string::npos ? "TCP6" : "TCP4";
  return std::string("PROXY ") + protocol + " " + source + " " + destination + " " +
         std::to_string(source_port) + " " + std::to_string(destination_port) + "\r\n";
}

}  // namespace strova
