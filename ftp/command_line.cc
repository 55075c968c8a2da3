/*
 * Cuts a text line into an upper-case command word and a trimmed argument, using ASCII rules that
 * do not depend on the locale.
 */
#include "ftp/command_line.h"

namespace strova {
namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsWhite(text[begin])) ++begin;
  while (end > begin && IsWhite(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

CommandLine SplitCommandLine(std::string_view line) {
  CommandLine out;
  // For "cwd my dir\r\n" the blank is at 3, giving "CWD" and "my dir". A leading blank gives an
  // empty command, and the rest becomes the argument.
  size_t blank = line.find(' ');
  std::string_view command = line;
  if (blank != std::string_view::npos) {
    command = line.substr(0, blank);
    std::string argument;
    for (char c : line.substr(blank + 1)) {
      if (c != '\r') argument.push_back(c);
    }
    out.argument = Trim(argument);
  }
  out.command = Trim(command);
  for (char& c : out.command) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace strova
