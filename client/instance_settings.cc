#include "client/instance_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/ini_file.h"
#include "platform/registry.h"
#include "platform/registry_file.h"

namespace strova {
namespace {


}  // namespace

bool ReadInstanceSettings(const std::string& dir, InstanceSettings* out, std::string* error) {
  *out = InstanceSettings();
  const std::string path = dir + "/registry.reg";
  // A missing file reads as an empty registry; here it means a wrong directory.
  if (access(path.c_str(), R_OK) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  RegistryFile file(path);
  std::shared_ptr<const RegistryData> data;
  std::string why;
  if (file.Read(&data, &why) != kRegistrySuccess) {
    *error = "cannot read " + path + ": " + why;
    return false;
  }
  if (const RegistryValue* port = data->FindValue(kServiceKeyFullPath, "Serverport");
      port != nullptr && port->data.size() <= 4) {
    // Read as the service reads a number: up to four bytes, little-endian.
    uint32_t value = 0;
    for (size_t i = port->data.size(); i > 0; --i) {
      value = value << 8 | static_cast<unsigned char>(port->data[i - 1]);
    }
    if (value > 0 && value <= 65535) out->port = static_cast<uint16_t>(value);
  }
  if (const RegistryValue* key = data->FindValue(kServiceKeyFullPath, "CipherKeyValue"); key != nullptr) {
    out->key_value = RegistryDataText(key->data);
  }
  const std::string qc = dir + "/QCTestInfo.ini";
  out->plain = GetPrivateProfileInt("Strova2Info", "QCTestStrova2Flag", 0, qc) == 1 &&
               GetPrivateProfileInt("Strova2Info", "QCTestStrova2ClientType", 0, qc) == 1;
  return true;
}

}  // namespace strova
