// The farm's pieces that the tests and the benchmarks share: the addresses
// (the balancer on 127.0.0.10, instance i on 127.0.0.1i), the HAProxy
// configuration made from the guide's template (docs/farm/haproxy.cfg.in),
// and HAProxy started on it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tests/e2e/program_run.h"

namespace strova::e2e {

inline constexpr char kBalancerAddress[] = "127.0.0.10";
// The most instances the template names.
inline constexpr int kMaxFarmInstances = 3;

// "127.0.0.11" for instance 1, and so on.
std::string FarmInstanceAddress(int instance);

// The HAProxy configuration template with its @NAME@ fields filled from
// values; for fewer instances than the template names, the lines and blocks
// of the others are left out.
std::string RenderFarmConfig(const std::string& tmpl, const std::map<std::string, std::string>& values,
                             int instances);
// The template's text, from the source tree.
std::string FarmConfigTemplate();

// True when Debian's haproxy program is installed.
bool HAProxyInstalled();
// Writes config into dir and runs HAProxy on it in the foreground as
// *haproxy, until a client connecting to the balancer at port (in plain or
// encoded mode) is welcomed. False with *error (HAProxy's output) when none
// is.
bool StartHAProxy(const std::string& config, const std::string& dir, uint16_t port, bool plain,
                  ChildProgram* haproxy, std::string* error);

}  // namespace strova::e2e
