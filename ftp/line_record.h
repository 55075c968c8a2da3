// LINE_RECORD: one listing line ready to send: the line's bytes and a zero
// byte in a fixed text area, how much of it was sent, and its length (text
// bytes plus the zero byte). The element of the listing queues.
#pragma once

#include <cstdint>

namespace strova {

constexpr int32_t kLineRecordSize = 2048;

struct LINE_RECORD {
  // Only the first `length` bytes are meaningful; the rest is left as it
  // is, since a listing makes thousands of records.
  char data[kLineRecordSize];
  int32_t sent = 0;
  int32_t length = 0;
};

}  // namespace strova
