// The commands of strova2 that look at or change the remote tree without
// moving file data: listings, directories, removal, renaming, the current
// directory and disk space. Each returns the exit code (client/exit_codes.h)
// and prints what it shows on stdout, failures on stderr.
#pragma once

#include <string>
#include <vector>

#include "client/client_session.h"
#include "client/listing_view.h"

namespace strova {

enum class ListStyle {
  kLong,   // "ls -l" columns
  kRaw,    // the server's lines as they came
  kNames,  // one name a line, directories with a trailing "/"
};

// LTPN of `path`, or LIST of the current directory when it is empty; a
// path that names a file lists that file's line alone.
int ListRemote(CClientSession* session, const std::string& path, ListStyle style);
// The entries of a directory, without printing anything; false when it
// cannot be listed. For completion.
bool ReadRemoteEntries(CClientSession* session, const std::string& path,
                       std::vector<ListingEntry>* out);

// The entry of `path` in the listing of its folder (names compared without
// regard to case, as the server does); false when it has none or the folder
// cannot be listed. *line, when given, gets the listing line as it came.
bool FindRemoteEntry(CClientSession* session, const std::string& path, ListingEntry* out,
                     std::string* line = nullptr);

int MakeRemoteDirectory(CClientSession* session, const std::string& path);   // MKD
int RemoveRemoteDirectory(CClientSession* session, const std::string& path); // RMD
int RemoveRemoteFile(CClientSession* session, const std::string& path);      // DELE
int RemoveRemoteTree(CClientSession* session, const std::string& path);      // DLD
int MoveRemote(CClientSession* session, const std::string& from, const std::string& to);
int PrintRemoteDirectory(CClientSession* session);                            // PWD
int ChangeRemoteDirectory(CClientSession* session, const std::string& path); // CWD
// DISK: free and total space, in binary units, or in bytes with `bytes`.
int ShowDiskSpace(CClientSession* session, bool bytes);

// The path of the current directory in a "257 "/a/b" is current directory."
// reply; empty when it has none.
std::string QuotedPath(const std::string& reply);

}  // namespace strova
