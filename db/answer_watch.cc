/*
 * Keeps one process-wide set of connection strings whose database is silent: the insert or erase
 * under the mutex decides which one of several concurrent callers logs the change, and the line is
 * written after the lock is released.
 */
#include "db/answer_watch.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "db/statement_timeout.h"
#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {
namespace {

std::mutex g_csSilent;
std::unordered_set<std::string> g_silent;  // guarded by g_csSilent
std::atomic<size_t> g_nSilent{0};          // its size, read without the lock

}  // namespace

bool NoteNoAnswer(const std::string& connection_string, const char* what) {
  {
    std::lock_guard<std::mutex> lock(g_csSilent);
    if (!g_silent.insert(connection_string).second) return false;
    g_nSilent.store(g_silent.size());
  }
  WriteServiceLog(kLogDatabaseDoesNotAnswer, "CDBLogic", static_cast<long long>(StatementTimeout().count()),
                  what);
  return true;
}

void NoteAnswer(const std::string& connection_string) {
  // The usual case, with no database silent, ends here without touching the mutex.
  if (g_nSilent.load() == 0) return;
  {
    std::lock_guard<std::mutex> lock(g_csSilent);
    if (g_silent.erase(connection_string) == 0) return;
    g_nSilent.store(g_silent.size());
  }
  WriteServiceLog(kLogDatabaseAnswersAgain, "CDBLogic");
}

}  // namespace strova
