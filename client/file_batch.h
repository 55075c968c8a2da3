// get and put of many files at once: several names, wildcards (*, ? and [..]
// in the last component, matched without regard to case on the remote side
// as the server names files), and whole folder trees (-r). Every file goes
// through RunGet or RunPut, each with its own progress line; a failed file
// is reported and the rest go on, except when the connection is lost or
// Ctrl-C stopped it. The exit code is the first failure's.
//
// The names follow cp: with one name the second, if any, is the target as
// for a single file; with more names, wildcards or -r the last name is the
// folder they go into (get: a local folder that must exist; put: a remote
// folder), and without a target they go into the current directory.
#pragma once

#include <string>
#include <vector>

#include "client/client_session.h"

namespace strova {

struct BatchOptions {
  bool recursive = false;     // -r: folders with everything in them
  bool resume = false;        // get --resume for each file
  bool progress = false;      // a progress bar per file
  bool summary = false;       // "N files, SIZE" on stderr at the end
  bool expand_local = false;  // put: wildcards in local names (the shell's mput)
};

// The names of get and put as described above.
int RunGetNames(CClientSession* session, const std::vector<std::string>& names,
                const BatchOptions& options);
int RunPutNames(CClientSession* session, const std::vector<std::string>& names,
                const BatchOptions& options);
// Every name a source, into the folder `into` (empty: the current one); the
// shell's mget and mput.
int GetInto(CClientSession* session, const std::vector<std::string>& remotes,
            const std::string& into, const BatchOptions& options);
int PutInto(CClientSession* session, const std::vector<std::string>& locals,
            const std::string& into, const BatchOptions& options);

// Whether the last component of `path` has a wildcard.
bool HasWildcard(const std::string& path);

}  // namespace strova
