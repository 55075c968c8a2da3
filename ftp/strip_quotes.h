// The argument of RNFR and RNTO: a path that may be enclosed in double quotes
// so that it can carry leading or trailing blanks.
#pragma once

#include <string>

namespace strova {

// Trims blanks at both ends; when the text holds a double quote, it must start
// and end with one and hold something between them, and becomes that part
// (quotes inside stay). 1 usable, 0 a syntax error (the text is then left
// trimmed).
int StripQuotes(std::string* argument);

}  // namespace strova
