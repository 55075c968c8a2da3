#include "service/service_key.h"

#include "log/registry.h"

namespace strova {
namespace {

constexpr uint32_t kDefaultPort = 55053;
constexpr uint32_t kDefaultPerMember = 16;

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
  if (!key->ReadNumber("Maximum connections before login", &s.before_login)) {
    s.before_login = s.max_user_count / 2;
    key->WriteNumber("Maximum connections before login", s.before_login);
  }
  if (!key->ReadNumber("Maximum connections per member", &s.per_member)) {
    s.per_member = kDefaultPerMember;
    key->WriteNumber("Maximum connections per member", s.per_member);
  }
  return s;
}

}  // namespace strova
