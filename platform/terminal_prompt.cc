#include "platform/terminal_prompt.h"

#include <termios.h>

#include <cstdio>

namespace strova {

bool ReadHiddenLine(const char* prompt, std::string* out) {
  FILE* tty = fopen("/dev/tty", "r+e");
  if (tty == nullptr) return false;
  // Echo goes off before the prompt shows: a person (or a program) answering
  // the prompt at once must neither see the answer echoed nor lose it to the
  // flush of a later mode change.
  termios saved;
  bool have = tcgetattr(fileno(tty), &saved) == 0;
  if (have) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  fputs(prompt, tty);
  fflush(tty);
  char buf[1024];
  bool ok = fgets(buf, sizeof buf, tty) != nullptr;
  // TCSANOW: what was typed after the answer stays for the program to read.
  if (have) tcsetattr(fileno(tty), TCSANOW, &saved);
  fputs("\n", tty);
  fclose(tty);
  if (!ok) return false;
  *out = buf;
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return true;
}

}  // namespace strova
