// The start-up step that gives the cipher module its key from the settings.
#include "log/log_texts.h"
#include "platform/registry.h"
#include "log/service_log.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {


}  // namespace

bool CCipherProcess::InitCipherKey() {
  CRegistry registry;
  std::string value;
  // There is no built-in key: an empty value would give the well-known key of 0.
  if (!registry.Open(kServiceKeyPath) || !registry.ReadString(kCipherKeySetting, &value) ||
      value.empty()) {
    WriteServiceLog(kLogCipherKeyMissing, "CCipherProcess::InitCipherKey", kCipherKeySetting,
                    kServiceKeyPath);
    return false;
  }
  return SetKey(FormatCipherKeyText(value));
}

}  // namespace strova
