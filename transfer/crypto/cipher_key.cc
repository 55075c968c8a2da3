// The start-up step that gives the cipher module its key from the settings.
#include "log/registry.h"
#include "log/service_log.h"
#include "transfer/crypto/cipher_process.h"

namespace strova {
namespace {

constexpr char kServiceKey[] = "SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D";

}  // namespace

bool CCipherProcess::InitCipherKey() {
  CRegistry registry;
  std::string value;
  // There is no built-in key: an empty value would give the well-known key of 0.
  if (!registry.Open(kServiceKey) || !registry.ReadString(kCipherKeySetting, &value) ||
      value.empty()) {
    WriteServiceLog("[ERROR] (%s) The setting %s (string) of HKEY_LOCAL_MACHINE\\%s is missing "
                    "or empty; it must hold the key value the clients use.",
                    "CCipherProcess::InitCipherKey", kCipherKeySetting, kServiceKey);
    return false;
  }
  return SetKey(FormatCipherKeyText(value));
}

}  // namespace strova
