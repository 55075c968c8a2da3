/*
 * Reads one line from the terminal with echo turned off, then puts the saved settings back before
 * it returns.
 */
#include "platform/terminal_prompt.h"

#include <termios.h>

#include <cstdio>

namespace strova {

bool ReadHiddenLine(const char* prompt, std::string* out) {
  FILE* tty = fopen("/dev/tty", "r+e");
  if (tty == nullptr) return false;
  fputs(prompt, tty);
  fflush(tty);
  termios saved;
  bool have = tcgetattr(fileno(tty), &saved) == 0;
  if (have) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  char buf[1024];
  bool ok = fgets(buf, sizeof buf, tty) != nullptr;
  // Done before ok is checked, so echo comes back at end of input too; the flush discards typed
  // input not yet read.
  if (have) tcsetattr(fileno(tty), TCSAFLUSH, &saved);
  fputs("\n", tty);
  fclose(tty);
  if (!ok) return false;
  *out = buf;
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return true;
}

}  // namespace strova
