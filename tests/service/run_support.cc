/*
 * Starts the service for a test and reads numbers back from the instance's registry file, which is
 * opened anew on each call so that the latest values on disk count.
 */
#include "tests/service/run_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/registry_file.h"
#include "tests/e2e/service_log_reader.h"
#include "tests/service/test_support.h"

namespace strova {

long long ServiceKeyNumber(const e2e::TestInstance& instance, const std::string& name) {
  RegistryFile file(instance.Path("registry.reg"));
  std::shared_ptr<const RegistryData> data;
  if (file.Read(&data) != kRegistrySuccess) return -1;
  const RegistryValue* value =
      data->FindValue(std::string("HKEY_LOCAL_MACHINE\\") + e2e::kServiceKey, name);
  if (value == nullptr || value->type != kRegDword || value->data.size() != 4) return -1;
  uint32_t n = 0;
  std::memcpy(&n, value->data.data(), 4);
  // Every DWORD fits into the wider result, so 0xFFFFFFFF comes back as 4294967295 and cannot be
  // taken for -1.
  return n;
}

void StartAndWaitForStart(e2e::ServiceProcess* process, const e2e::TestInstance& instance,
                          size_t starts) {
  ASSERT_TRUE(process->Start(e2e::Strova2dPath(), instance.dir())) << process->error();
  // The end of the process also ends the wait, so a failed start shows at once; the check below
  // tells which of the two happened.
  ASSERT_TRUE(WaitUntil([&] {
    return !process->Running() ||
           e2e::CountOccurrences(e2e::ReadServiceLog(instance.dir()), "SERVICE START") >= starts;
  }));
  ASSERT_TRUE(process->Running()) << process->Stderr();
}

}  // namespace strova
