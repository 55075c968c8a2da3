#include "service/service_key.h"

#include <algorithm>

#include "log/registry.h"

namespace strova {
namespace {

constexpr uint32_t kDefaultPort = 55053;
constexpr uint32_t kDefaultDataIdleSeconds = 60;
constexpr uint32_t kDefaultDataIdTimeout = 10;
constexpr uint32_t kDefaultDataWithoutIdPerAddress = 16;

void ReadOrWriteDefault(CRegistry* key, const char* name, uint32_t fallback, uint32_t* value) {
  if (key->ReadNumber(name, value)) return;
  *value = fallback;
  key->WriteNumber(name, *value);
}

}  // namespace

ServiceKeySettings ReadServiceKeySettings(CRegistry* key, uint32_t ini_user_count, uint32_t processors) {
  ServiceKeySettings s;
  if (!key->ReadNumber("Serverport", &s.port)) {
    s.port = kDefaultPort;
    key->WriteNumber("Serverport", s.port);
  }
  if (!key->ReadNumber("Number of Threads", &s.threads)) {
    s.threads = processors;
    key->WriteNumber("Number of Threads", s.threads);
  }
  uint32_t stored_user_count = 0;
  if (!key->ReadNumber("UserCount", &stored_user_count) || stored_user_count != ini_user_count) {
    key->WriteNumber("UserCount", ini_user_count);
  }
  s.user_count = ini_user_count;
  uint32_t minimum = 2 * s.user_count;
  if (!key->ReadNumber("Maximum user count", &s.max_user_count) || s.max_user_count < minimum) {
    s.max_user_count = minimum;
    key->WriteNumber("Maximum user count", s.max_user_count);
  }
  if (!key->ReadNumber("Data connection peer check", &s.data_peer_check)) {
    s.data_peer_check = 1;
    key->WriteNumber("Data connection peer check", s.data_peer_check);
  }
  ReadOrWriteDefault(key, "Data connection idle seconds", kDefaultDataIdleSeconds, &s.data_idle_seconds);
  ReadOrWriteDefault(key, "Data connection id timeout", kDefaultDataIdTimeout, &s.data_id_timeout);
  ReadOrWriteDefault(key, "Maximum data connections without id per address", kDefaultDataWithoutIdPerAddress,
                     &s.data_without_id_per_address);
  s.data_idle_seconds = std::max<uint32_t>(s.data_idle_seconds, 1);
  s.data_id_timeout = std::max<uint32_t>(s.data_id_timeout, 1);
  return s;
}

}  // namespace strova
