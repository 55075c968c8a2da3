// The process-wide home directory: the root of the shared tree, below which
// every physical path of every session lies, and the file system that serves
// it. Filled once, before any client is served, and only read afterwards.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace strova {

// The registry key and value of the setting.
extern const char kHomeDirectoryValue[];  // Home Directory

// Fills the home directory when it is still empty: the "Home Directory"
// value of the service key, used exactly as stored; when missing, the
// default "<home of the service's user>/Strova Files/", which is created (one
// level, failure ignored) and written back to the key (when the key exists).
void FillHomeDirectory();

// The home directory text; empty before FillHomeDirectory.
const std::string& GetHomeDirectoryText();

// The file system below the home directory; never null after
// FillHomeDirectory (a missing directory makes every lookup fail).
FileSystem* GetHomeFileSystem();

// Serves the tree of `fs` (the home directory becomes its root), for tools
// and tests that serve a tree without the registry. Call before any
// directory manager is in use.
void SetHomeFileSystem(std::unique_ptr<FileSystem> fs);

// The default home directory for the documents folder `documents`: the
// folder, a '/' unless it ends with one, "Strova Files/".
std::string DefaultHomeDirectory(const std::string& documents);

}  // namespace strova
