// "put" and "append": a local file to the server, replacing the remote file
// (STOR) or added to its end (APPE).
#pragma once

#include <string>

#include "client/client_session.h"

namespace strova {

struct PutOptions {
  std::string local;
  // "-": standard input (then `remote` must name the file).
  // The remote path; empty or ending in "/": the local file's name there; an
  // existing remote folder: the local file's name inside it.
  std::string remote;
  bool append = false;
  bool progress = false;  // draw the progress bar
};

int RunPut(CClientSession* session, const PutOptions& options);

}  // namespace strova
