// Permission resolution: the effective authority of a member on a physical
// folder path, from the member's own and its groups' authority rows in the
// database. Nothing is cached, so a change of rows counts from the next
// command; each call works on its own database object, so any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace strova {

// The authority (2, 3, 4 or 8) of the member on the folder; 3 when no row
// applies; 2, with an ERROR line, when any of its queries failed, and then
// *unread (when given) is set, so that a caller can tell an outage from a
// missing right.
int32_t GetFolderAuthority(int32_t member_key, const std::string& physical,
                           bool* unread = nullptr);

// GetFolderAuthority of `physical` and of the folders above it, deepest
// first: entry i is the folder i levels up, for i below `count` (fewer when
// the home root comes sooner). One query per list for all of them, so that
// a deep path costs no more round trips than a shallow one. *unread as for
// GetFolderAuthority.
std::vector<int32_t> GetFolderAuthoritiesUpward(int32_t member_key, const std::string& physical,
                                                size_t count, bool* unread = nullptr);

// GetFolderAuthority of the folder holding `physical` (its text up to the last
// separator).
int32_t GetParentFolderAuthority(int32_t member_key, const std::string& physical,
                                 bool* unread = nullptr);

// The authority of the member on one folder row below a folder.
struct SubFolderAuthority {
  std::string strPath;  // the row's FolderPath as stored
  int32_t nAuthority = 0;
};

// GetFolderAuthority of each folder row strictly below the folder, in the
// order GetSubFolderPathList lists them, from the rows of the whole tree read
// in a fixed number of queries however many folders it holds. False, with an
// ERROR line, when the rows cannot be read.
bool GetSubFolderAuthorities(int32_t member_key, const std::string& physical,
                             std::vector<SubFolderAuthority>* out);

// 1 when every folder row strictly below the folder grants the member one of
// the allowed values (also when there are none), 0 otherwise and when the
// folder rows cannot be read, which sets *unread (when given).
int CheckSubFolderAuthority(int32_t member_key, const std::string& physical,
                            const std::set<int32_t>& allowed, bool* unread = nullptr);

}  // namespace strova
