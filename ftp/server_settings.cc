/*
 * Builds the shared settings on the first call, once even when threads race.
 */
#include "ftp/server_settings.h"

namespace strova {

ServerSettings& GetServerSettings() {
  static ServerSettings settings;
  return settings;
}

}  // namespace strova
