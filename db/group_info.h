// GroupInfo and GroupMap: the loaded rows of the group table CD_Group.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace strova {

// One loaded group row.
struct GroupInfo {
  int32_t nGroupKey = 0;   // K_GroupID
  int32_t nParentKey = 0;  // K_GroupID_P
  std::string strName;     // GroupName
  int32_t nDepth = 0;      // Depth
  int32_t nPosition = 0;   // Position
};

// Group key to group record; a key occurs once.
using GroupMap = std::map<int32_t, std::shared_ptr<GroupInfo>>;

}  // namespace strova
