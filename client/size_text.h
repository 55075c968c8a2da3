// Byte counts and durations as people read them: "512 B", "1.5 MiB", "1:02:03".
#pragma once

#include <cstdint>
#include <string>

namespace strova {

// Binary units (KiB, MiB, GiB, TiB), one decimal from KiB on.
std::string HumanSize(uint64_t bytes);

// "m:ss" below an hour, else "h:mm:ss".
std::string HumanDuration(uint64_t seconds);

}  // namespace strova
