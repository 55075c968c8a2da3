#include "transfer/session_client.h"

#include <memory>

#include <gtest/gtest.h>

#include "ftp/client_data.h"
#include "ftp/server_settings.h"
#include "ftp/data_server_path.h"
#include "ftp/session_hold.h"

namespace strova {
namespace {

// A step finds its client and path through the session's hold only while
// the hold names the slot's connection and a path, and its id has not ended.
TEST(SessionClient, FindsTheClientOnlyWhileItsHoldStands) {
  ServerSettings settings;
  CLIENT_DATA client(&settings);
  const uint64_t connection = client.connection();
  CDataServerPath path(&client, nullptr, nullptr, "ID", 0);
  const struct {
    const char* name;
    bool null_client;
    bool null_path;
    uint64_t connection;
    bool ended;
    bool found;
  } cases[] = {
      {"standing", false, false, connection, false, true},
      {"ended", false, false, connection, true, false},
      {"another connection", false, false, connection + 1, false, false},
      {"no client", true, false, connection, false, false},
      {"no path", false, true, connection, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHold hold(c.null_client ? nullptr : &client, c.connection, 1, c.null_path ? nullptr : &path);
    if (c.ended) hold.End();
    SessionClient step(&hold);
    EXPECT_EQ(static_cast<bool>(step), c.found);
    if (c.found) {
      EXPECT_EQ(step.client(), &client);
      EXPECT_EQ(step.path(), &path);
      EXPECT_EQ(step.transfer()->file(), nullptr);
    }
  }
  EXPECT_FALSE(SessionClient(nullptr));
}

}  // namespace
}  // namespace strova
