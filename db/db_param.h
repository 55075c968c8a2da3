// DBParam: one bound statement parameter. Every text that comes from outside
// (member ids, passwords, path components, patterns) reaches the database this
// way, as wide text, never inside the statement text; numbers go as 32-bit
// integers. Statements mark each parameter with "?" in order.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace strova {

using DBParam = std::variant<std::string, int32_t>;  // UTF-8 text or a 32-bit integer
using DBParams = std::vector<DBParam>;

}  // namespace strova
