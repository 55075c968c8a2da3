#include "service/service_key.h"

#include <algorithm>
#include <memory>

#include "platform/registry.h"
#include "platform/port_settings.h"
#include "platform/registry_file.h"

namespace strova {
namespace {

constexpr uint32_t kDefaultPort = 55053;
constexpr uint32_t kDefaultStatementTimeoutSeconds = 10;

// The value `name` of the key, or `fallback` written back when it cannot be
// read or is below `minimum`.
uint32_t ReadOrWriteBack(CRegistry* key, const char* name, uint32_t fallback, uint32_t minimum = 0) {
  uint32_t value = 0;
  if (key->ReadNumber(name, &value) && value >= minimum) return value;
  key->WriteNumber(name, fallback);
  return fallback;
}

// The value `name` of the key, or `fallback` when it cannot be read; nothing
// is written.
uint32_t ReadOrDefault(CRegistry* key, const char* name, uint32_t fallback) {
  uint32_t value = 0;
  return key->ReadNumber(name, &value) ? value : fallback;
}

// The text `name` of the key, or `fallback` written back when it cannot be
// read, or is empty and `empty_allowed` is false.
std::string ReadTextOrWriteBack(CRegistry* key, const char* name, const std::string& fallback,
                                bool empty_allowed) {
  std::string value;
  if (key->ReadString(name, &value) && (empty_allowed || !value.empty())) return value;
  key->WriteString(name, fallback);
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
  // No time-out at all would let a hung database hold a command for good.
  s.statement_timeout =
      ReadOrWriteBack(key, "Database statement timeout", kDefaultStatementTimeoutSeconds, 1);
  s.data_idle_seconds = ReadOrWriteBack(key, "Data connection idle seconds", 60);
  s.data_id_timeout = ReadOrWriteBack(key, "Data connection id timeout", 10);
  s.data_without_id_per_address =
      ReadOrWriteBack(key, "Maximum data connections without id per address", 16);
  s.listen_address = ReadTextOrWriteBack(key, "Listen address", "0.0.0.0", false);
  // None by default: no connection may name another peer than its own.
  s.trusted_proxies = ReadTextOrWriteBack(key, "Trusted proxy addresses", "", true);
  // Empty is kept: it turns the metrics endpoint off.
  s.metrics_address = ReadTextOrWriteBack(key, kMetricsAddressSetting, kDefaultMetricsAddress, true);
  // The two times are at least a second, so that none closes every connection at once.
  s.data_idle_seconds = std::max<uint32_t>(s.data_idle_seconds, 1);
  s.data_id_timeout = std::max<uint32_t>(s.data_id_timeout, 1);
  // A limit of 0 would refuse every connection, or every login.
  s.before_login = ReadOrWriteBack(key, "Maximum connections before login",
                                   std::max<uint32_t>(s.max_user_count / 2, 1), 1);
  s.per_member = ReadOrWriteBack(key, "Maximum connections per member", 16, 1);
  s.audit_log = ReadOrWriteBack(key, "Audit log", 1);
  s.pasv_min_port = ReadOrDefault(key, kPasvMinPortSetting, kDefaultPasvMinPort);
  s.pasv_max_port = ReadOrDefault(key, kPasvMaxPortSetting, kDefaultPasvMaxPort);
  s.login_timeout = ReadOrDefault(key, kLoginTimeoutSetting, kDefaultLoginTimeoutSeconds);
  s.before_login_per_address = ReadOrDefault(key, kBeforeLoginPerAddressSetting, kDefaultBeforeLoginPerAddress);
  if (!key->ReadString(kCustomPasvAddressSetting, &s.custom_pasv_address)) s.custom_pasv_address.clear();
  return s;
}

std::string ServiceKeyPortError() {
  std::shared_ptr<const RegistryData> data;
  if (ProcessRegistryFile().Read(&data) != kRegistrySuccess) return "";
  return PortSettingsError(ReadPortSettings(*data, std::string("HKEY_LOCAL_MACHINE\\") + kServiceKeyPath));
}

}  // namespace strova
