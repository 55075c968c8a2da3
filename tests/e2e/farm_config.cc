/*
 * Turns the HAProxy template into a configuration for a given number of instances and runs HAProxy
 * on it. RenderFarmConfig works on text alone, first dropping what belongs to instances above the
 * count, then filling the fields. StartHAProxy writes such a text to disk, starts the process and
 * tries the balancer with a client until one gets through or the wait ends.
 */
#include "tests/e2e/farm_config.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "client/command_client.h"
#include "tests/e2e/service_process.h"
#include "tests/support/eventually.h"

namespace strova::e2e {
namespace {

constexpr char kHAProxy[] = "/usr/sbin/haproxy";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a value that contains the field itself cannot
  // loop forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string FarmInstanceAddress(int instance) { return "127.0.0." + std::to_string(10 + instance); }

std::string RenderFarmConfig(const std::string& tmpl, const std::map<std::string, std::string>& values,
                             int instances) {
  // Blocks are separated by blank lines; a data block of a missing instance
  // goes whole, a line naming a missing instance alone.
  std::string out;
  std::istringstream blocks(tmpl + "\n");
  std::string block;
  std::string line;
  auto flush = [&] {
    bool keep = true;
    for (int k = instances + 1; k <= kMaxFarmInstances; ++k) {
      // With one instance, k runs over 2 and 3, so a block naming strova_data2 or strova_data3 is
      // dropped.
      if (block.find("strova_data" + std::to_string(k)) != std::string::npos) keep = false;
    }
    if (keep && !block.empty()) {
      std::istringstream lines(block);
      std::string kept;
      for (std::string l; std::getline(lines, l);) {
        bool missing = false;
        for (int k = instances + 1; k <= kMaxFarmInstances; ++k) {
          if (l.find("@INSTANCE" + std::to_string(k) + "@") != std::string::npos) missing = true;
        }
        if (!missing) kept += l + "\n";
      }
      out += (out.empty() ? "" : "\n") + kept;
    }
    block.clear();
  };
  while (std::getline(blocks, line)) {
    if (line.empty()) {
      flush();
    } else {
      block += line + "\n";
    }
  }
  // The last block may have no blank line after it; an empty block adds nothing.
  flush();
  // Filled only now, because the tests above look for the unfilled @INSTANCE2@. The closing @
  // keeps COMMAND_PORT from matching inside @COMMAND_PORT1@. A field without a value stays as it
  // is.
  for (const auto& [name, value] : values) out = Replace(out, "@" + name + "@", value);
  return out;
}

std::string FarmConfigTemplate() {
  return ReadWholeFile(std::string(STROVA_SOURCE_DIR) + "/docs/farm/haproxy.cfg.in");
}

bool HAProxyInstalled() { return access(kHAProxy, X_OK) == 0; }

bool StartHAProxy(const std::string& config, const std::string& dir, uint16_t port, bool plain,
                  ChildProgram* haproxy, std::string* error) {
  const std::string path = dir + "/haproxy.cfg";
  // The temporary stream closes at the end of this statement, so the file is written out before
  // HAProxy reads it.
  std::ofstream(path) << config;
  ProgramRun run;
  // In the foreground (-db), so that the caller owns the one process.
  run.args = {kHAProxy, "-db", "-f", path};
  if (!haproxy->Start(run, dir)) {
    *error = "haproxy cannot be started";
    return false;
  }
  const bool up = Eventually([&] {
    CCommandClient client(plain ? ChannelMode::kPlain : ChannelMode::kEncoded);
    return client.Connect(kBalancerAddress, port);
  });
  if (!up) {
    ProgramResult result;
    haproxy->Wait(1000, &result);
    *error = "no welcome through haproxy:\n" + result.err + result.out + "\nconfig:\n" + config;
  }
  return up;
}

}  // namespace strova::e2e
