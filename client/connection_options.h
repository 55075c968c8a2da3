// The connection options of strova2 and where their values come from. Each
// setting is taken from the command line, else from its environment variable,
// else from the instance directory (--instance or STROVA2_INSTANCE) when one
// is named, else from the default:
//
//   --host       STROVA2_HOST       127.0.0.1
//   --port       STROVA2_PORT       the instance's Serverport, else 55053
//   --user       STROVA2_USER       (required for commands that log in)
//   --key-value  STROVA2_KEY_VALUE  the instance's CipherKeyValue
//   --plain                         the instance's test mode, else encoded
//
// The password never comes from the command line: STROVA2_PASSWORD, else one
// line of standard input with --password-stdin, else a prompt on the terminal.
#pragma once

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace strova {

// The options as given on the command line (empty when not given).
struct ConnectionOptions {
  std::string host;
  std::string port;
  std::string user;
  std::string key_value;
  std::string instance;
  bool plain = false;
  bool password_stdin = false;
  int timeout_ms = 30000;
  bool verbose = false;  // show the command dialogue
};

// What a connection is made with.
struct ConnectionSettings {
  std::string host = "127.0.0.1";
  uint16_t port = 55053;
  std::string user;
  std::string key_value;
  bool plain = false;
  int timeout_ms = 30000;
  bool verbose = false;
};

// Adds the options to the program; subcommands take them too.
void AddConnectionOptions(CLI::App* app, ConnectionOptions* options);

// Fills *out from the options, the environment and the instance. False with
// *error when a value is malformed, the instance cannot be read, or encoded
// mode has no key value.
bool ResolveConnection(const ConnectionOptions& options, ConnectionSettings* out,
                       std::string* error);

// The login password (see above); the prompt names the member and the host
// of `settings`. False with *error when there is none.
bool ReadLoginPassword(const ConnectionOptions& options, const ConnectionSettings& settings,
                       std::string* out, std::string* error);

// "[::1]:55053", "::1", "host:port" or "host" as given to --host: the host
// (without brackets) and, when the text names one, the port. False with
// *error when the text is malformed.
bool SplitHostPort(const std::string& text, std::string* host, std::string* port,
                   std::string* error);

}  // namespace strova
