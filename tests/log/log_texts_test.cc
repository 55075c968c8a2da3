/*
 * Compares log format strings with literal copies of their complete text, so that editing a
 * constant makes a test fail before it changes what readers of the log see. A single table pairs
 * each constant with its expected text and one loop goes through it. Nothing is formatted or
 * written to a log here, so the arguments that callers pass are not covered.
 */
#include "log/log_texts.h"

#include <gtest/gtest.h>

#include <string_view>

namespace strova {
namespace {

// Lines that operators' tools match: their texts stay as written here, to the
// last space and misspelling. A change to one of them fails this test.
TEST(LogTexts, TheLinesToolsMatchKeepTheirTexts) {
  struct Case {
    // Shown when a comparison fails, because the changed text alone may not tell which constant it
    // came from.
    const char* name;
    // Views are compared by their characters; two const char pointers in EXPECT_EQ would be
    // compared by address.
    std::string_view text;
    std::string_view expected;
  };
  // Adjacent literals are joined without anything between them, so a space before a break in the
  // table belongs to the text and must stay. The placeholders are part of the comparison too:
  // replacing %d with %s, or changing their order, fails here. A deliberate change to a listed
  // constant needs the same change in this table.
  const Case cases[] = {
      {"kLogLogin", kLogLogin, "[INFO] (%s) ClientID = %s Login. "},
      {"kLogLoginRefused", kLogLoginRefused,
       "[WARNING] (%s) Login refused: ClientID = %s, address = %s, refused = %d%s"},
      {"kLogTooManyBeforeLoginFrom", kLogTooManyBeforeLoginFrom,
       "[WARNING] (%s) Too many connections before login from %s (%d refused)"},
      {"kLogDelete", kLogDelete, "[INFO] COMMAND \"DELE\" ClientID = %s Delete Path = %s "},
      {"kLogDatabaseDoesNotAnswer", kLogDatabaseDoesNotAnswer,
       "[ERROR] (%s) The database does not answer within %lld s (%s); its statements fail until it "
       "answers"},
      {"kLogDbErrorOf", kLogDbErrorOf,
       "[ADO COM Error : %s]\r\n\tCode = %s\r\n\tCode meaning = %s\r\n\tSource = %s\r\n\tDescription = "
       "%s\r\n"},
      {"kLogSelectFailedStatement", kLogSelectFailedStatement, "ERROR] (%s) : %s"},
      {"kLogClientIndexQFull", kLogClientIndexQFull, "[WARING] SERVER ClientindexQ FULL!"},
      {"kLogTransferLockFileUnusable", kLogTransferLockFileUnusable,
       "[WARNING] (%s) The transfer lock file cannot be used (error %d): other servers of the tree do "
       "not see this server's transfers"},
      {"kLogStopRequested", kLogStopRequested,
       "[INFO] (%s) Stop requested: no connection or command is taken; %d transfers running may finish "
       "within %u s"},
      {"kLogServiceStart", kLogServiceStart, "_____________________ SERVICE START _____________________"},
      {"kLogKicked", kLogKicked, "[INFO] (%s) Kicked: ClientID = %d, peer = %s, by the control socket"},
      {"kLogSessionIdInUse", kLogSessionIdInUse,
       "[WARNING] (%s) Session ID in use: SESSION ID = %s, ClientID = %s, Client IP = %s:%u, Owner IP = "
       "%s, Port = %d"},
      {"kLogDataConnectionRefused", kLogDataConnectionRefused,
       "[WARNING] (%s) Data connection refused: ClientID = %s, Client IP = %s, Command IP = %s, Port = "
       "%d"},
      {"kLogAsyncDataRefused", kLogAsyncDataRefused,
       "[WARNING] (%s) Data connection refused: ClientID = %s, Client IP = %s, Command IP = %s, Port = "
       "%d (%d refused)"},
      {"kLogTooManyWithoutSessionId", kLogTooManyWithoutSessionId,
       "[WARNING] (%s) Data connection refused: %d connections without session id from %s, Port = %d (%d "
       "refused)"},
      {"kLogDataSessionClosed", kLogDataSessionClosed, "[INFO] (%s) Close Data Session : SESSION ID : %s, Port : %d"},
      {"kLogAsyncDataClosed", kLogAsyncDataClosed, "[INFO] (%s) ClientID = %s, TRANSFERMODE = %s,UsePort = %d"},
      {"kLogDataServerPathClosed", kLogDataServerPathClosed, "[INFO] (%s) ClientID = %s, UsePort = %d"},
      {"kLogClientClosedDataConnection", kLogClientClosedDataConnection,
       "[INFO] (%s) Client closed the data connection, ClientID = %s, Index = %d, TRANSFERMODE = %s"},
      {"kLogDataSocketSendError", kLogDataSocketSendError,
       "[ERROR] (%s) Data Socket Send Error pCleint UserID = %s, Index = %d, WSAGetLastError = %d"},
  };
  // EXPECT rather than ASSERT, so one run reports each text that differs and not just the first.
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

}  // namespace
}  // namespace strova
