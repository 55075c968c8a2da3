// Which databases (by connection string) have stopped answering within the
// statement time-out, so that a database that does not answer is logged once,
// not at every statement that waits for it in vain, and logged again when it
// answers. Thread-safe; an answer costs one atomic load while all answer.
#pragma once

#include <string>

namespace strova {

// A statement or connection attempt on `connection_string` got no answer
// within the time-out. The first time since the database last answered, logs
// "[ERROR] (CDBLogic) The database does not answer within <n> s (<what>);
// its statements fail until it answers" and returns true; false when that is
// known already.
bool NoteNoAnswer(const std::string& connection_string, const char* what);

// The database answered; logs "[INFO] (CDBLogic) The database answers again"
// when it had not.
void NoteAnswer(const std::string& connection_string);

}  // namespace strova
