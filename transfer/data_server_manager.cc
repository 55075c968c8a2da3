/*
 * Keeps one data server for each passive port and matches clients to them, with a single mutex
 * guarding the port map, the range and the command server pointer. The command server is set
 * first, then the servers are created for the range, then started on the shared loops. After that,
 * an assignment picks a port and a fresh id and wraps both in a data path, while wake and end
 * requests find their server again by port number.
 */
#include "transfer/data_server_manager.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ftp/command_server.h"
#include "ftp/data_server_path.h"
#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {

CDataServerManager::~CDataServerManager() { DestroyDataServers(); }

void CDataServerManager::SetCommandServer(CCommandServer* server) {
  std::lock_guard<std::mutex> lock(m_csLock);
  m_pCommandServer = server;
}

int CDataServerManager::CreateDataServers(uint32_t port_a, uint32_t port_b) {
  uint32_t lowest = std::min(port_a, port_b);
  uint32_t highest = std::max(port_a, port_b);
  // Checked before anything is touched, so a refused range leaves the current servers running.
  // Since the highest port is at most 65535, the loop counter below cannot wrap.
  if (lowest == 0 || highest > 65535) {
    WriteServiceLog(kLogPassivePortRangeInvalid, "CDataServerManager::CreateDataServers", lowest, highest);
    return 0;
  }
  std::lock_guard<std::mutex> lock(m_csLock);
  m_Servers.clear();
  m_nLowestPort = lowest;
  m_nHighestPort = highest;
  for (uint32_t port = lowest; port <= highest; ++port) {
    m_Servers[port] = std::make_unique<CDataServer>(m_pCommandServer);
  }
  return 1;
}

int CDataServerManager::StartDataServers(int32_t max_sessions, int32_t packet_threads,
                                         const DataSessionLimits& limits, std::vector<std::string>* failures) {
  std::lock_guard<std::mutex> lock(m_csLock);
  m_nMaxSessions = max_sessions;
  m_Loops.Start(packet_threads, "CSlimIODataSocket::MakeThread");
  const ListenAddress address = m_pCommandServer != nullptr ? m_pCommandServer->listen_address() : ListenAddress();
  int started = 0;
  for (auto& [port, server] : m_Servers) {
    if (!server) continue;
    // Loops, limits, address and proxies are all handed over before StartServer, so the server has
    // them when it begins to listen.
    server->SetLoops(&m_Loops);
    server->SetSessionLimits(limits, &m_WithoutId);
    server->SetListenAddress(address);
    if (m_pCommandServer != nullptr) server->SetTrustedProxies(m_pCommandServer->trusted_proxies());
    if (server->StartServer(static_cast<int32_t>(port), max_sessions, packet_threads)) {
      ++started;
      continue;
    }
    if (failures != nullptr) failures->push_back(server->listen_error());
    // Only the pointer is dropped; the port keeps its map entry. ChooseLocked stops at the first
    // missing key, so erasing the entry would hide every higher port from it.
    server.reset();
  }
  return started;
}

uint32_t CDataServerManager::ChooseDataServerPort() {
  std::lock_guard<std::mutex> lock(m_csLock);
  return ChooseLocked();
}

// The caller must hold m_csLock. The mutex is not recursive, so AssignDataServer calls this and
// not ChooseDataServerPort, which would deadlock.
uint32_t CDataServerManager::ChooseLocked() {
  if (m_Servers.empty() || m_nHighestPort < m_nLowestPort) return 0;
  // 0 until a server is found: a port whose server failed to start is never
  // chosen.
  uint32_t best = 0;
  int32_t best_free = 0;
  for (uint32_t i = 0; i <= m_nHighestPort - m_nLowestPort; ++i) {
    auto it = m_Servers.find(m_nLowestPort + i);
    if (it == m_Servers.end()) break;
    if (!it->second) continue;
    // Ties go to the later, higher port.
    int32_t free = it->second->FreeCapacity();
    // With free capacities 5, 7 and 7 on ports 50000 to 50002, the result is 50002. The test for 0
    // accepts the first running server whatever its capacity.
    if (best == 0 || free >= best_free) {
      best_free = free;
      best = m_nLowestPort + i;
    }
  }
  return best;
}

std::string CDataServerManager::NewSessionId() {
  // A version 4 GUID from the system's cryptographic random source.
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues until all 16 are filled.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string();
    }
    got += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  std::memcpy(&data1, bytes, 4);
  std::memcpy(&data2, bytes + 4, 2);
  std::memcpy(&data3, bytes + 6, 2);
  char text[40];
  // Fields are not zero-padded, so the id's length varies: a data1 of 0x1A prints as "1A". The
  // longest is 8 + 4 + 4 + 16 = 32 characters, which fits with its zero byte.
  std::snprintf(text, sizeof text, "%X%X%X%X%X%X%X%X%X%X%X", data1, data2, data3, bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::unique_ptr<CDataPath> CDataServerManager::AssignDataServer(CLIENT_DATA* client, CDataSide* side) {
  std::lock_guard<std::mutex> lock(m_csLock);
  std::string id = NewSessionId();
  uint32_t port = ChooseLocked();
  // Port 0 is tested first, so the indexing never inserts an entry for it.
  if (port == 0 || id.empty() || !m_Servers[port]) return nullptr;
  return std::make_unique<CDataServerPath>(client, m_pCommandServer, side, std::move(id), static_cast<int32_t>(port));
}

void CDataServerManager::WakeDataSession(SessionHold* hold, int32_t port) {
  if (hold == nullptr) return;
  // Held through the call, so the server cannot be destroyed meanwhile. An unknown port is
  // ignored.
  std::lock_guard<std::mutex> lock(m_csLock);
  auto it = m_Servers.find(static_cast<uint32_t>(port));
  if (it != m_Servers.end() && it->second) it->second->WakeSession(hold);
}

void CDataServerManager::EndDataSession(SessionHold* hold, int32_t port) {
  if (hold == nullptr) return;
  std::lock_guard<std::mutex> lock(m_csLock);
  auto it = m_Servers.find(static_cast<uint32_t>(port));
  if (it != m_Servers.end() && it->second) it->second->EndSession(hold);
}

void CDataServerManager::DestroyDataServers() {
  std::lock_guard<std::mutex> lock(m_csLock);
  // The servers close while their loops still run, then the loops stop.
  m_Servers.clear();
  m_Loops.Clear();
}

std::string CDataServerManager::ListenProblem() {
  std::lock_guard<std::mutex> lock(m_csLock);
  if (m_Servers.empty()) return "no data server runs";
  for (const auto& [port, server] : m_Servers) {
    if (!server->listening()) return "data server port " + std::to_string(port) + " does not listen";
  }
  return std::string();
}

}  // namespace strova
