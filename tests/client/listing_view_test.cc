// Reading the server's listing lines back, and the "ls -l" columns.
#include "client/listing_view.h"

#include <gtest/gtest.h>

namespace strova {
namespace {

// The defaults serve the rejected lines, whose rows stop after ok because their entry is not
// looked at.
struct LineCase {
  const char* line;
  bool with_time;
  bool ok;
  bool directory = false;
  bool has_subfolders = false;
  uint64_t size = 0;
  const char* date = "";
  const char* name = "";
};

TEST(ListingViewTest, ParsesBothModesLinesAndKeepsNamesWhole) {
  // with_time decides where the date ends. Without it "Jan 01  2025 12:34 x" has the name "12:34
  // x", and the two blanks before the year become one in date. With it a missing time is an error,
  // as is a line with nothing after the time. The last size, twenty nines, is above the 64-bit
  // maximum of 18446744073709551615 and must be refused, not wrapped.
  const LineCase cases[] = {
      {"drwx------ s 1 ftp ftp              0 Mar 05 2024 14:07 Team", true, true, true, true, 0,
       "Mar 05 2024 14:07", "Team"},
      {"-r-------- n 1 ftp ftp           1234 Mar 05  2024 report.txt", false, true, false, false,
       1234, "Mar 05 2024", "report.txt"},
      // Blanks inside and at the start of a name, and a name that looks like a time.
      {"-rw------- n 1 ftp ftp              5 Jan 01 2025 00:00  two  blanks ", true, true, false,
       false, 5, "Jan 01 2025 00:00", " two  blanks "},
      {"-rw------- n 1 ftp ftp              5 Jan 01  2025 12:34 x", false, true, false, false, 5,
       "Jan 01 2025", "12:34 x"},
      {"-rw------- n 1 ftp ftp 123456789012345 Jan 01 2025 00:00 big", true, true, false, false,
       123456789012345ull, "Jan 01 2025 00:00", "big"},
      // Not listing lines.
      {"", true, false},
      {"LIST_END", true, false},
      {"-rw------- n 1 ftp ftp              5 Jan 01 2025 00:00", true, false},
      {"-rw------- n 1 ftp ftp             5x Jan 01 2025 00:00 a", true, false},
      {"-rw------- n 1 ftp ftp              5 Jan 01 2025 a", true, false},
      {"xrw------- n 1 ftp ftp              5 Jan 01 2025 00:00 a", true, false},
      {"-rw------- n 1 ftp ftp 99999999999999999999 Jan 01 2025 00:00 a", true, false},
  };
  for (const LineCase& c : cases) {
    // Names the line in every failure below, since all rows share the same checks.
    SCOPED_TRACE(c.line);
    ListingEntry entry;
    ASSERT_EQ(ParseListingLine(c.line, c.with_time, &entry), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(entry.directory, c.directory);
    EXPECT_EQ(entry.has_subfolders, c.has_subfolders);
    EXPECT_EQ(entry.size, c.size);
    EXPECT_EQ(entry.date, c.date);
    EXPECT_EQ(entry.name, c.name);
  }
}

TEST(ListingViewTest, LongListingAlignsSizesToTheWidest) {
  ListingEntry dir{true, "rwx------", true, 0, "Mar 05 2024 14:07", "Team"};
  ListingEntry file{false, "r--------", false, 12345, "Mar 05 2024 09:30", "a b.txt"};
  // The widest size, 12345, sets a column of five, so the 0 gets four blanks of padding besides
  // the separating one. The "s" or "n" column of the server's lines is not shown.
  EXPECT_EQ(FormatLongListing({dir, file}),
            "drwx------ 1 ftp ftp     0 Mar 05 2024 14:07 Team\n"
            "-r-------- 1 ftp ftp 12345 Mar 05 2024 09:30 a b.txt\n");
  // With no entries there is no widest size, and the result is empty without even a line end.
  EXPECT_EQ(FormatLongListing({}), "");
}

}  // namespace
}  // namespace strova
