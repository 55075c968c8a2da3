// The server's listing lines read back into entries, and shown in the columns
// of "ls -l". A line is
//
//   drwx------ s 1 ftp ftp              0 Mar 05 2024 14:07 Team
//
// in encoded mode (month, day, year, time, one blank, the name) and
//
//   -r-------- n 1 ftp ftp           1234 Mar 05  2024 report.txt
//
// in plain mode (no time). The name is everything after the one blank that
// follows the date, blanks included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace strova {

struct ListingEntry {
  bool directory = false;
  std::string permissions;  // "rwx------", ...
  bool has_subfolders = false;  // the " s" flag
  uint64_t size = 0;
  std::string date;  // "Mar 05 2024 14:07", or "Mar 05 2024" in plain mode
  std::string name;
};

// Parses one line; `with_time` for the encoded mode's form. False when the
// line does not have the form above.
bool ParseListingLine(const std::string& line, bool with_time, ListingEntry* out);

// The entries in "ls -l" columns (sizes right-aligned to the widest), one
// line each with its line end.
std::string FormatLongListing(const std::vector<ListingEntry>& entries);

}  // namespace strova
