// "put" and "append": a local file to the server, replacing the remote file
// (STOR) or added to its end (APPE).
#pragma once

#include <string>

#include "client/client_session.h"

namespace strova {

struct PutOptions {
  std::string local;
  // The remote path; empty: the local file's name in the current directory.
  std::string remote;
  bool append = false;
  bool progress = false;  // draw the progress bar
};

int RunPut(CClientSession* session, const PutOptions& options);

}  // namespace strova
