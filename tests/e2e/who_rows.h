// The connections a running strova2d lists in `strova2-admin who`, as
// (member, peer) pairs, for tests that look at what an instance sees.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace strova::e2e {

// The (member, peer address) of each row of `who` for the instance in
// instance_dir ("-" for a connection before login); scratch_dir takes the
// program's output. False with *error when who failed.
bool WhoRows(const std::string& instance_dir, const std::string& scratch_dir,
             std::vector<std::pair<std::string, std::string>>* rows, std::string* error);

}  // namespace strova::e2e
