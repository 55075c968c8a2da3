/*
 * Reads integers from two ini files in the instance directory: the switches are stored into the
 * shared ServerSettings, while the user count is returned to the caller.
 */
#include "service/server_info.h"

#include "ftp/server_settings.h"
#include "platform/ini_file.h"
#include "platform/instance.h"

namespace strova {
namespace {

constexpr uint32_t kDefaultUserCount = 70;

int ServerInfo(const char* key) {
  return GetPrivateProfileInt("ServerInfo", key, 0, InstancePath("ServerInfo.ini"));
}

}  // namespace

void ReadServerInfoSwitches(ServerSettings* settings) {
  // Stored even when the key is missing, so a key removed from the file sets its switch back to 0
  // at the next read.
  settings->strova2_data_server_type.store(ServerInfo("Strova2DataServerType"));
  settings->use_strova.store(ServerInfo("UseStrova"));
}

uint32_t ReadServerInfoUserCount() {
  uint32_t count = static_cast<uint32_t>(ServerInfo("UserCount"));
  return count == 0 ? kDefaultUserCount : count;
}

void ReadQCTestInfo(ServerSettings* settings) {
  const std::string path = InstancePath("QCTestInfo.ini");
  settings->qc_test_strova2_flag.store(GetPrivateProfileInt("Strova2Info", "QCTestStrova2Flag", 0, path));
  settings->qc_test_strova2_client_type.store(
      GetPrivateProfileInt("Strova2Info", "QCTestStrova2ClientType", 0, path));
}

}  // namespace strova
