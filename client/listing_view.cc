/*
 * Reads the server's listing lines into entries and prints entries in aligned columns.
 * ParseListingLine moves one cursor across the line through NextWord, checking fields as it goes,
 * and takes the remainder as the name. FormatLongListing works on entries already parsed and needs
 * two passes, because the size column depends on the widest size.
 */
#include "client/listing_view.h"

#include <algorithm>
#include <cctype>

namespace strova {
namespace {

// The next blank-separated word of `line` from *pos on; *pos ends just after it.
bool NextWord(const std::string& line, size_t* pos, std::string* word) {
  size_t start = line.find_first_not_of(' ', *pos);
  if (start == std::string::npos) return false;
  size_t end = line.find(' ', start);
  if (end == std::string::npos) return false;  // the name must still follow
  *word = line.substr(start, end - start);
  *pos = end;
  return true;
}

// Empty text is refused, and so are signs, so what passes can go to std::stoull without a parse
// error.
bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return isdigit(c) != 0; });
}

}  // namespace

// Resets *out first, but a line refused late may leave the date filled in, so use *out only after
// true.
bool ParseListingLine(const std::string& line, bool with_time, ListingEntry* out) {
  *out = ListingEntry();
  size_t pos = 0;
  std::string mode, flag, links, owner, group, size, month, day, year, time;
  if (!NextWord(line, &pos, &mode) || mode.size() != 10 || (mode[0] != 'd' && mode[0] != '-')) {
    return false;
  }
  // At most 19 digits: 9999999999999999999 is still below 2^64, so std::stoull below cannot
  // overflow.
  if (!NextWord(line, &pos, &flag) || !NextWord(line, &pos, &links) ||
      !NextWord(line, &pos, &owner) || !NextWord(line, &pos, &group) ||
      !NextWord(line, &pos, &size) || !AllDigits(size) || size.size() > 19 || !NextWord(line, &pos, &month) ||
      !NextWord(line, &pos, &day) || !NextWord(line, &pos, &year) || !AllDigits(year)) {
    return false;
  }
  // Rejoined with single blanks, so "Mar 05  2024" becomes "Mar 05 2024".
  out->date = month + " " + day + " " + year;
  if (with_time) {
    if (!NextWord(line, &pos, &time) || time.size() != 5 || time[2] != ':') return false;
    out->date += " " + time;
  }
  // Exactly one blank separates the date from the name.
  if (pos + 1 >= line.size()) return false;
  // pos stands on the separating blank; a second blank there already belongs to the name.
  out->name = line.substr(pos + 1);
  out->directory = mode[0] == 'd';
  out->permissions = mode.substr(1);
  out->has_subfolders = flag == "s";
  out->size = std::stoull(size);
  return true;
}

std::string FormatLongListing(const std::vector<ListingEntry>& entries) {
  size_t width = 1;
  for (const ListingEntry& e : entries) width = std::max(width, std::to_string(e.size).size());
  std::string out;
  for (const ListingEntry& e : entries) {
    std::string size = std::to_string(e.size);
    out += (e.directory ? "d" : "-") + e.permissions + " 1 ftp ftp " +
           std::string(width - size.size(), ' ') + size + " " + e.date + " " + e.name + "\n";
  }
  return out;
}

}  // namespace strova
