/*
 * Turns command-line options, environment variables and an instance's settings into the values a
 * connection needs. AddConnectionOptions binds the fields that the parser fills, ResolveConnection
 * merges the sources after parsing, and ReadLoginPassword then uses the resolved settings for its
 * prompt. Values that can come from the environment stay text until merged, so that empty can mean
 * "not given". A port given as text is checked only after its source has been picked, so a
 * malformed STROVA2_PORT does no harm when --port is present.
 */
#include "client/connection_options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "client/instance_settings.h"
#include "platform/terminal_prompt.h"

namespace strova {
namespace {

// The option's value when given, else the environment variable's.
std::string Given(const std::string& option, const char* env_name) {
  // Empty counts as not given, so --user "" still falls back to the environment.
  if (!option.empty()) return option;
  const char* env = getenv(env_name);
  return env != nullptr ? env : "";
}

bool ParsePort(const std::string& text, uint16_t* port) {
  // Five digits allow at most 99999, so the sum below cannot overflow before the range check.
  // Leading zeros count as digits: "00080" is port 80, "000080" is refused.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

// The parser keeps references to the fields of *o and writes them while parsing, so *o must live
// at least until parsing is done.
void AddConnectionOptions(CLI::App* app, ConnectionOptions* o) {
  const char* group = "Connection";
  app->add_option("--host", o->host,
                  "Server name or address, IPv6 too, with :PORT if wanted ([::1]:55053) "
                  "(env STROVA2_HOST; default 127.0.0.1)")
      ->group(group);
  app->add_option("--port", o->port, "Command port (env STROVA2_PORT; default 55053)")
      ->group(group);
  app->add_option("--user", o->user, "Member id to log in with (env STROVA2_USER)")->group(group);
  app->add_option("--key-value", o->key_value,
                  "The service's CipherKeyValue (env STROVA2_KEY_VALUE)")
      ->group(group);
  app->add_option("--instance", o->instance,
                  "Instance directory to take the port, key value and mode from "
                  "(env STROVA2_INSTANCE)")
      ->group(group);
  app->add_flag("--plain", o->plain, "The service runs in plain test mode")->group(group);
  app->add_flag("--password-stdin", o->password_stdin,
                "Read the password from the first line of standard input "
                "(else env STROVA2_PASSWORD, else a prompt)")
      ->group(group);
  app->add_option("--timeout-ms", o->timeout_ms, "Wait for the server at most this long each time")
      ->capture_default_str()
      ->group(group);
  app->add_flag("-v,--verbose", o->verbose,
                "Show the command dialogue on stderr (the password as ****)")
      ->group(group);
}

// Exactly one colon separates host and port; two or more without brackets make the whole text an
// IPv6 address. So "::1" has no port, and an IPv6 address with a port needs its brackets.
bool SplitHostPort(const std::string& text, std::string* host, std::string* port,
                   std::string* error) {
  host->clear();
  port->clear();
  std::string rest;
  if (text.starts_with("[")) {
    const size_t close = text.find(']');
    if (close == std::string::npos) {
      *error = "no closing ] in the host \"" + text + "\"";
      return false;
    }
    *host = text.substr(1, close - 1);
    // The rest keeps its colon, here and in the branch below: "[::1]:55053" leaves ":55053". That
    // way "host:" can be told from "host" and reported as lacking its port.
    rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(":")) {
      *error = "the host \"" + text + "\" goes on after its ]";
      return false;
    }
  } else if (const size_t colon = text.find(':');
             colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
    *host = text.substr(0, colon);
    rest = text.substr(colon);
  } else {
    *host = text;  // a name, an IPv4 address or a bare IPv6 address
  }
  if (!rest.empty()) {
    *port = rest.substr(1);
    if (port->empty()) {
      *error = "no port after the : in the host \"" + text + "\"";
      return false;
    }
  }
  // Reached by an empty text, "[]" and ":55053" alike.
  if (host->empty()) {
    *error = "no host in \"" + text + "\"";
    return false;
  }
  return true;
}

bool ResolveConnection(const ConnectionOptions& o, ConnectionSettings* out, std::string* error) {
  *out = ConnectionSettings();
  out->timeout_ms = o.timeout_ms;
  out->verbose = o.verbose;
  InstanceSettings instance;
  const std::string instance_dir = Given(o.instance, "STROVA2_INSTANCE");
  // The instance is read before the other sources are looked at, so an unreadable one fails the
  // call even if nothing from it would be used.
  if (!instance_dir.empty() && !ReadInstanceSettings(instance_dir, &instance, error)) return false;

  std::string host_port;
  if (const std::string host = Given(o.host, "STROVA2_HOST"); !host.empty()) {
    if (!SplitHostPort(host, &out->host, &host_port, error)) return false;
  }
  std::string port = Given(o.port, "STROVA2_PORT");
  // A port written into the host is used only when neither --port nor STROVA2_PORT gives one:
  // "--host a:1 --port 2" connects to port 2.
  if (port.empty()) port = host_port;
  if (!port.empty()) {
    if (!ParsePort(port, &out->port)) {
      *error = "the port must be a number from 1 to 65535, not \"" + port + "\"";
      return false;
    }
  } else if (!instance_dir.empty()) {
    out->port = instance.port;
  }
  out->user = Given(o.user, "STROVA2_USER");
  out->key_value = Given(o.key_value, "STROVA2_KEY_VALUE");
  if (out->key_value.empty()) out->key_value = instance.key_value;
  // Either source can turn plain mode on, and neither can turn it off: an instance in test mode
  // stays plain without the flag.
  out->plain = o.plain || (!instance_dir.empty() && instance.plain);
  if (!out->plain && out->key_value.empty()) {
    *error = "the service's key value is needed (--key-value, STROVA2_KEY_VALUE or --instance)";
    return false;
  }
  return true;
}

bool ReadLoginPassword(const ConnectionOptions& o, const ConnectionSettings& settings,
                       std::string* out, std::string* error) {
  if (o.password_stdin) {
    if (!std::getline(std::cin, *out)) {
      *error = "no password on standard input";
      return false;
    }
    // getline drops the LF but keeps the CR of a line ending in CR LF, which would otherwise
    // become part of the password.
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return true;
  }
  // Unlike in Given, a variable that is set but empty counts here and yields an empty password.
  if (const char* env = getenv("STROVA2_PASSWORD"); env != nullptr) {
    *out = env;
    return true;
  }
  const std::string prompt = "Password for " + settings.user + " at " + settings.host + ": ";
  // The prompt is tried only when standard input is a terminal, so a script without a password
  // gets the error instead.
  if (isatty(STDIN_FILENO) && ReadHiddenLine(prompt.c_str(), out)) return true;
  *error = "no password: set STROVA2_PASSWORD, use --password-stdin, or run on a terminal";
  return false;
}

}  // namespace strova
