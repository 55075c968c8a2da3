/*
 * Settings are resolved first, then the password is read if a login is wanted, and only then is
 * the session made, so a usage mistake ends the run before connecting. The session is local to
 * Run, so `body` must not keep the pointer.
 */
#include "client/client_context.h"

#include <unistd.h>

#include "client/exit_codes.h"

namespace strova {
namespace {

int Run(const ClientContext& context, bool login,
        const std::function<int(CClientSession*)>& body) {
  ConnectionSettings settings;
  std::string error;
  if (!ResolveConnection(context.connection, &settings, &error)) {
    return ClientFail(kExitUsage, error);
  }
  std::string password;
  if (login) {
    if (settings.user.empty()) {
      return ClientFail(kExitUsage, "no member id to log in with (--user or STROVA2_USER)");
    }
    if (!ReadLoginPassword(context.connection, settings, &password, &error)) {
      return ClientFail(kExitUsage, error);
    }
  }
  CClientSession session(settings);
  const int rc = login ? session.Open(password) : session.Connect();
  return rc == kExitOk ? body(&session) : rc;
}

}  // namespace

int RunConnected(const ClientContext& context, const std::function<int(CClientSession*)>& body) {
  return Run(context, false, body);
}

int RunLoggedIn(const ClientContext& context, const std::function<int(CClientSession*)>& body) {
  return Run(context, true, body);
}

bool ShowProgress(const ClientContext& context) {
  // Tests stderr rather than stdout, so redirecting stdout alone leaves the bar on.
  return !context.quiet && isatty(STDERR_FILENO) != 0;
}

}  // namespace strova
