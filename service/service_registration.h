// Self-registration of the service: the AppID keys in the registry file and
// the systemd unit Brel_Strova2D.service. "-Service" registers as a service
// (AppID keys with LocalService, unit installed and enabled), "-RegServer"
// as a console program (AppID keys without LocalService, unit removed), and
// "-UnregServer" removes both. Failures go to stderr with the texts of
// the Windows build's message boxes; what was written or removed, and what to
// run next, goes to stdout.
#pragma once

#include <cstdint>
#include <string>

namespace strova {

// The unit directory: STROVA2D_UNIT_DIR when set, else /etc/systemd/system.
std::string UnitDirectory();

// Registers as a service (true) or as a console program (false). Returns 0 or
// the registry's result code.
int32_t RegisterServer(bool as_service);

// Removes the registration keys and the unit. Returns 0.
int32_t UnregisterServer();

// Installs and enables the unit unless it exists. False on failure
// ("Couldn't create service").
bool Install();

// Stops, disables and removes the unit if it exists. False on failure
// ("Service could not be deleted").
bool Uninstall();

}  // namespace strova
