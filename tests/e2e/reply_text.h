// The reply text of one command line, the way the end-to-end tests compare
// replies.
#pragma once

#include <string>

#include "client/command_client.h"

namespace strova::e2e {

// The text of the reply to `line`, or "(no reply: why)" when none came.
std::string ReplyText(CCommandClient* client, const std::string& line);

}  // namespace strova::e2e
