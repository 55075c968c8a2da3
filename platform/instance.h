// The instance directory: where an instance keeps its settings, logs, dumps and
// embedded database. Several instances run side by side from one build.
#pragma once

#include <string>
#include <string_view>

namespace strova {

// Chooses the instance directory once at process start: `option` (from
// --instance) when not empty, else STROVA2_INSTANCE, else its alias
// STROVA2D_INSTANCE, else the directory of the running executable. Relative
// paths are made absolute. Not thread-safe: call before any other thread
// starts.
void InitInstanceDirectory(const std::string& option);

// True when InitInstanceDirectory was given a directory by the option or the
// environment, false when it fell back to the executable's directory.
bool InstanceDirectoryChosen();

// The instance directory, absolute, with a trailing '/'. Before
// InitInstanceDirectory it is the executable's directory.
const std::string& InstanceDirectory();

// InstanceDirectory() + name.
std::string InstancePath(std::string_view name);

// The directory of the running executable, with a trailing '/'.
std::string ExecutableDirectory();

}  // namespace strova
