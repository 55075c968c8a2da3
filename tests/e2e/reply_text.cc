/*
 * Folds a failed command into the returned string, so callers compare one value.
 */
#include "tests/e2e/reply_text.h"

namespace strova::e2e {

std::string ReplyText(CCommandClient* client, const std::string& line) {
  CommandReply reply;
  if (!client->Command(line, &reply)) return "(no reply: " + client->last_error() + ")";
  return reply.text;
}

}  // namespace strova::e2e
