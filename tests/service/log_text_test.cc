/*
 * Checks that LogText passes text of up to kLogTextLimit characters through unchanged and cuts
 * anything longer there, appending kLogTextCutMarker.
 */
#include "log/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace strova {
namespace {

TEST(LogText, ClientTextIsCutAtTheLimitOnACharacterBoundary) {
  const std::string e_acute = "\xC3\xA9";
  std::string long_wide;
  // One character over the limit at two bytes each, so the cut is expected at byte 2 *
  // kLogTextLimit.
  for (size_t i = 0; i < kLogTextLimit + 1; ++i) long_wide += e_acute;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"alice", "alice"},
      {std::string(kLogTextLimit, 'a'), std::string(kLogTextLimit, 'a')},
      {std::string(30000, 'a'), std::string(kLogTextLimit, 'a') + kLogTextCutMarker},
      // Characters, not bytes, count; no character is split.
      {long_wide, long_wide.substr(0, 2 * kLogTextLimit) + kLogTextCutMarker},
  };
  for (const Case& c : cases) EXPECT_EQ(LogText(c.in), c.out) << c.in.size();
}

}  // namespace
}  // namespace strova
