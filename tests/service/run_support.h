// Helpers of the tests that start the real strova2d on temporary instances.
#pragma once

#include <cstdint>
#include <string>

#include "tests/e2e/service_process.h"
#include "tests/e2e/test_instance.h"

namespace strova {

// A DWORD of the service key in the instance's registry file, or -1.
long long ServiceKeyNumber(const e2e::TestInstance& instance, const std::string& name);

// Starts strova2d on the instance and waits until its start-up has finished:
// the log holds `starts` SERVICE START lines (earlier runs' included). Fails
// the test when the process ends before.
void StartAndWaitForStart(e2e::ServiceProcess* process, const e2e::TestInstance& instance,
                          size_t starts = 1);

// "HH:MM:SS:ms (tid) " of a service log line, as a regular expression.
inline constexpr char kLogStampPattern[] =
    "\\[[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{1,3}\\] \\([0-9]+\\) ";

}  // namespace strova
