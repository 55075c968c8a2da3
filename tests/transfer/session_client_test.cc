#include "transfer/session_client.h"

#include <memory>

#include <gtest/gtest.h>

#include "ftp/client_data.h"
#include "ftp/server_settings.h"
#include "ftp/session_hold.h"

namespace strova {
namespace {

// A step finds its client through the session's hold only while the hold
// names the slot's connection and its id has not ended.
TEST(SessionClient, FindsTheClientOnlyWhileItsHoldStands) {
  ServerSettings settings;
  CLIENT_DATA client(&settings);
  const uint64_t connection = client.connection();
  const struct {
    const char* name;
    bool null_client;
    uint64_t connection;
    bool ended;
    bool found;
  } cases[] = {
      {"standing", false, connection, false, true},
      {"ended", false, connection, true, false},
      {"another connection", false, connection + 1, false, false},
      {"no client", true, connection, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHold hold(c.null_client ? nullptr : &client, c.connection, 1);
    if (c.ended) hold.End();
    SessionClient step(&hold);
    EXPECT_EQ(static_cast<bool>(step), c.found);
    if (c.found) {
      EXPECT_EQ(step.client(), &client);
      EXPECT_EQ(step.transfer()->file(), nullptr);
    }
  }
  EXPECT_FALSE(SessionClient(nullptr));
}

}  // namespace
}  // namespace strova
