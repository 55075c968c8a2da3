// ShortStatementTimeout: the statement time-out at one second while it lives,
// so that tests of a database that does not answer end soon; and CountOf, for
// the lines that must be logged once.
#pragma once

#include <chrono>
#include <string>

#include "db/statement_timeout.h"

namespace strova {

class ShortStatementTimeout {
 public:
  ShortStatementTimeout() : m_saved(StatementTimeout()) {
    SetStatementTimeout(std::chrono::seconds(1));
  }
  ~ShortStatementTimeout() { SetStatementTimeout(m_saved); }
  ShortStatementTimeout(const ShortStatementTimeout&) = delete;
  ShortStatementTimeout& operator=(const ShortStatementTimeout&) = delete;

 private:
  std::chrono::seconds m_saved;
};

inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace strova
