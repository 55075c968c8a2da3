/*
 * Runs the admin program's `who` for one instance and turns its table into pairs, passing over the
 * header and rows of fewer than three words; *rows is emptied only once the program has exited
 * with 0, so a failure leaves it as it was.
 */
#include "tests/e2e/who_rows.h"

#include <cstdlib>
#include <sstream>

#include "tests/e2e/program_run.h"

namespace strova::e2e {

bool WhoRows(const std::string& instance_dir, const std::string& scratch_dir,
             std::vector<std::pair<std::string, std::string>>* rows, std::string* error) {
  ProgramRun run;
  run.args = {std::string(std::getenv("STROVA2D_BIN_DIR")) + "/admin/strova2-admin", "--instance", instance_dir,
              "who"};
  ProgramResult who = RunProgram(run, scratch_dir);
  if (who.exit_code != 0) {
    *error = who.err;
    return false;
  }
  rows->clear();
  std::istringstream lines(who.out);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string slot, member, peer;
    if (words >> slot >> member >> peer) rows->emplace_back(member, peer);
  }
  return true;
}

}  // namespace strova::e2e
