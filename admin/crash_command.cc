// `strova2-admin crash FILE`: a crash report of DumpFiles/ with the
// backtrace's function names demangled.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "admin/admin_command.h"
#include "admin/admin_db.h"
#include "admin/crash_report.h"

namespace strova {
namespace {

int ShowCrashReport(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return AdminFail(path + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return AdminFail(path + ": " + std::strerror(errno));
  const std::string report = DemangleCrashReport(text.str());
  // Written by length, not as a C string, so a zero byte in the report does not cut the output
  // short.
  std::fwrite(report.data(), 1, report.size(), stdout);
  return 0;
}

}  // namespace

void AddCrashCommand(CLI::App* app, AdminAction* action) {
  // The command line is parsed after this function has returned, so the option needs a string that
  // outlives it. Both lambdas hold the shared pointer, and the inner one keeps the path alive
  // until the action has run.
  auto path = std::make_shared<std::string>();
  CLI::App* crash = app->add_subcommand("crash", "Show a crash report with its function names demangled");
  crash->add_option("FILE", *path, "A report from the instance's DumpFiles folder")->required();
  crash->callback([path, action] { *action = [path] { return ShowCrashReport(*path); }; });
}

}  // namespace strova
