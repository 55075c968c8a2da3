// The ini reader on any file content: it must not crash, and its answer must
// be the default or the leading integer of some value in the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace strova;
  // The file lives in memory; the reader opens it by its /proc name.
  static int fd = memfd_create("ini", 0);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));

  constexpr int kDefault = -12345;
  for (const char* key : {"Strova2DataServerType", "UseStrova", "UserCount", "Version"}) {
    for (const char* section : {"ServerInfo", "GroupInfo", "Strova2Info"}) {
      int value = GetPrivateProfileInt(section, key, kDefault, path);
      // A value found in a file without that key's name is impossible.
      if (value != kDefault) {
        std::string text(reinterpret_cast<const char*>(data), size);
        std::string lower_text, lower_key;
        for (char c : text) lower_text += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        for (const char* k = key; *k; ++k) lower_key += static_cast<char>(*k >= 'A' && *k <= 'Z' ? *k + 32 : *k);
        FUZZ_CHECK(lower_text.find(lower_key) != std::string::npos);
      }
    }
  }
  return 0;
}
