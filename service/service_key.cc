#include "service/service_key.h"

#include <algorithm>

#include "log/registry.h"

namespace strova {
namespace {

constexpr uint32_t kDefaultPort = 55053;

// The value `name` of the key, or `fallback` written back when it cannot be
// read or is below `minimum`.
uint32_t ReadOrWriteBack(CRegistry* key, const char* name, uint32_t fallback, uint32_t minimum = 0) {
  uint32_t value = 0;
  if (key->ReadNumber(name, &value) && value >= minimum) return value;
  key->WriteNumber(name, fallback);
  return fallback;
}

}  // namespace

ServiceKeySettings ReadServiceKeySettings(CRegistry* key, uint32_t ini_user_count, uint32_t processors) {
  ServiceKeySettings s;
  s.port = ReadOrWriteBack(key, "Serverport", kDefaultPort);
  s.threads = ReadOrWriteBack(key, "Number of Threads", processors);
  uint32_t stored_user_count = 0;
  if (!key->ReadNumber("UserCount", &stored_user_count) || stored_user_count != ini_user_count) {
    key->WriteNumber("UserCount", ini_user_count);
  }
  s.user_count = ini_user_count;
  const uint32_t minimum = 2 * s.user_count;
  s.max_user_count = ReadOrWriteBack(key, "Maximum user count", minimum, minimum);
  s.data_peer_check = ReadOrWriteBack(key, "Data connection peer check", 1);
  s.pending_upload_hours = ReadOrWriteBack(key, "Pending upload hours", 24);
  // No level at all would refuse every MKD.
  s.max_new_directory_levels = ReadOrWriteBack(key, "Maximum new directory levels", 64, 1);
  s.stop_grace_seconds = ReadOrWriteBack(key, kStopGraceSetting, kDefaultStopGraceSeconds);
  const uint32_t workers = std::max(2 * processors, kMinDefaultCommandWorkers);
  s.command_workers = ReadOrWriteBack(key, kCommandWorkersSetting, workers, 1);
  return s;
}

}  // namespace strova
