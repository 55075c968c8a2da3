// "get": a remote file into a local one. The bytes go to a temporary file
// beside the target (".NAME.strova2-part"), which is renamed to the target
// only once the server has confirmed the whole download, so an interrupted
// download never leaves a cut file under the real name. With `resume` the
// temporary file's bytes are kept and the download continues after them
// (REST). A target that exists and is not a regular file (a device, a FIFO)
// is written into directly.
#pragma once

#include <string>

#include "client/client_session.h"

namespace strova {

struct GetOptions {
  std::string remote;
  // The target file; empty: the remote name in the current directory; an
  // existing directory: the remote name inside it; "-": standard output.
  std::string local;
  bool resume = false;
  bool progress = false;  // draw the progress bar
};

int RunGet(CClientSession* session, const GetOptions& options);

// The temporary file a download into `target` is written to.
std::string PartialPath(const std::string& target);

// The last component of a remote path ("a/b.txt" -> "b.txt").
std::string RemoteBaseName(const std::string& remote);

}  // namespace strova
