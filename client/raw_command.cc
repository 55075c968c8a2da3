/*
 * Sends command lines to the service over a connection without login and prints each reply. The
 * subcommand's callback only stores an action; when that runs, RunConnected supplies the session
 * and RunRaw prints the welcome, then takes its lines from the arguments or, without any, from
 * standard input.
 */
#include "client/raw_command.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "client/exit_codes.h"

namespace strova {
namespace {

void PrintReply(const CommandReply& reply) { std::printf("%s\n", reply.text.c_str()); }

// Stops at the first line whose Command call returns false. The reply's code is not looked at, so
// a refusal is printed and the next line still goes out.
int RunRaw(CClientSession* session, const std::vector<std::string>& lines) {
  PrintReply(session->command().welcome());
  auto run_line = [session](const std::string& line) {
    CommandReply reply;
    if (!session->command().Command(line, &reply)) {
      return ClientFail(kExitConnection, session->command().last_error());
    }
    PrintReply(reply);
    return static_cast<int>(kExitOk);
  };
  if (!lines.empty()) {
    for (const std::string& line : lines) {
      if (int rc = run_line(line); rc != kExitOk) return rc;
    }
    return kExitOk;
  }
  // No lines on the command line: one command per line of standard input.
  std::string line;
  while (std::getline(std::cin, line)) {
    // Lets input with CRLF line ends through without the carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (int rc = run_line(line); rc != kExitOk) return rc;
  }
  return kExitOk;
}

}  // namespace

void AddRawCommand(CLI::App* app, ClientContext* context, ClientAction* action) {
  // Shared, because parsing fills the vector and the action reads it after this function has
  // returned.
  auto lines = std::make_shared<std::vector<std::string>>();
  CLI::App* raw = app->add_subcommand(
      "raw", "Send command lines to the service and print its replies (no login)");
  raw->add_option("line", *lines,
                  "Command lines, one per argument (\"USER name\"); none: read standard input");
  raw->callback([context, action, lines] {
    *action = [context, lines] {
      return RunConnected(*context, [lines](CClientSession* s) { return RunRaw(s, *lines); });
    };
  });
}

}  // namespace strova
