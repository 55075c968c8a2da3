// The registry file's parser on any bytes. What it accepts is written back
// and parsed again: the second reading must hold exactly the content of the
// first (a rewrite never changes or drops a value), and writing it again
// must give the same bytes. The file layer reads the same bytes from disk.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/registry_file.h"
#include "platform/registry_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace strova;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RegistryData first;
  std::string error;
  bool parsed = ParseRegistryText(bytes, &first, &error);
  if (parsed) {
    std::string written = FormatRegistryText(first);
    RegistryData second;
    std::string second_error;
    if (!ParseRegistryText(written, &second, &second_error)) {
      std::fprintf(stderr, "rewrite does not parse: %s\n", second_error.c_str());
      FUZZ_CHECK(false);
    }
    FUZZ_CHECK(second == first);
    FUZZ_CHECK(FormatRegistryText(second) == written);
    // The lookups of the service on what was read.
    for (const RegistryKey& key : first.keys) {
      FUZZ_CHECK(first.KeyExists(key.path));
      for (const RegistryValue& value : key.values) {
        FUZZ_CHECK(first.FindValue(key.path, value.name) != nullptr);
        (void)RegistryDataText(value.data);
      }
      (void)first.SubKeyNames(key.path);
    }
  } else {
    FUZZ_CHECK(!error.empty());
  }

  // The file layer: the same answer from the same bytes on disk.
  static std::string path = [] {
    char tmpl[] = "/tmp/strova_regfuzz_XXXXXX";
    int fd = mkstemp(tmpl);
    FUZZ_CHECK(fd >= 0);
    close(fd);
    std::atexit([] { std::remove(path.c_str()); });
    return std::string(tmpl);
  }();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A fresh object each time: the cache of one must not hide a change.
  RegistryFile file(path, FileReplaceOps::Default(), std::chrono::nanoseconds(0));
  std::shared_ptr<const RegistryData> read;
  int32_t rc = file.Read(&read);
  FUZZ_CHECK((rc == kRegistrySuccess) == parsed);
  if (parsed) FUZZ_CHECK(*read == first);
  return 0;
}
