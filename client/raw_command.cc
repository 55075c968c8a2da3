#include "client/raw_command.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "client/command_client.h"
#include "transfer/crypto/cipher_process.h"

namespace strova {
namespace {

struct RawOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 55053;
  bool plain = false;
  std::string key_value;
  int timeout_ms = 10000;
  std::vector<std::string> lines;
};

void PrintReply(const CommandReply& reply) { printf("%s\n", reply.text.c_str()); }

int RunRaw(const RawOptions& options) {
  if (!options.plain) {
    std::string key_value = options.key_value;
    if (key_value.empty()) {
      const char* env = getenv("STROVA2_KEY_VALUE");
      key_value = env != nullptr ? env : "";
    }
    if (key_value.empty()) {
      fprintf(stderr,
              "strova2 raw: encoded mode needs the key value "
              "(--key-value or STROVA2_KEY_VALUE)\n");
      return 2;
    }
    if (!CCipherProcess::GetInstance()->SetKey(FormatCipherKeyText(key_value))) {
      fprintf(stderr, "strova2 raw: cannot set the key\n");
      return 2;
    }
  }
  CCommandClient client(options.plain ? ChannelMode::kPlain : ChannelMode::kEncoded,
                        options.timeout_ms);
  if (!client.Connect(options.host, options.port)) {
    fprintf(stderr, "strova2 raw: %s\n", client.last_error().c_str());
    return 1;
  }
  PrintReply(client.welcome());

  auto run_line = [&client](const std::string& line) {
    CommandReply reply;
    if (!client.Command(line, &reply)) {
      fprintf(stderr, "strova2 raw: %s\n", client.last_error().c_str());
      return false;
    }
    PrintReply(reply);
    return true;
  };
  if (!options.lines.empty()) {
    for (const std::string& line : options.lines) {
      if (!run_line(line)) return 1;
    }
    return 0;
  }
  // No lines on the command line: one command per line of standard input.
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!run_line(line)) return 1;
  }
  return 0;
}

}  // namespace

void AddRawCommand(CLI::App* app) {
  auto options = std::make_shared<RawOptions>();
  CLI::App* raw = app->add_subcommand(
      "raw", "Send command lines to the service and print its replies");
  raw->add_option("--host", options->host, "Server address (IPv4 or name)")
      ->capture_default_str();
  raw->add_option("--port", options->port, "Command port")->capture_default_str();
  raw->add_flag("--plain", options->plain,
                "Plain test mode (replies as text lines, nothing encoded)");
  raw->add_option("--key-value", options->key_value,
                  "CipherKeyValue of the service (else STROVA2_KEY_VALUE)");
  raw->add_option("--timeout-ms", options->timeout_ms, "Wait for each reply at most this long")
      ->capture_default_str();
  raw->add_option("line", options->lines,
                  "Command lines, one per argument (\"USER name\"); none: read standard input");
  raw->callback([options] {
    int rc = RunRaw(*options);
    if (rc != 0) throw CLI::RuntimeError(rc);
  });
}

}  // namespace strova
