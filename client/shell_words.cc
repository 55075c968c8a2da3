/*
 * Splits a line into words with shell-like quoting, in one pass over its characters, and escapes a
 * word so that it can be typed unquoted. The open quote character and in_word are the whole state
 * of the splitter.
 */
#include "client/shell_words.h"

namespace strova {

// On false, *words may hold the words completed before the error.
bool SplitShellWords(const std::string& line, std::vector<std::string>* words,
                     std::string* error) {
  words->clear();
  std::string word;
  // Kept apart from word.empty() so that "" yields an empty word.
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) {
        // A closing quote does not end the word: "a b"c is the single word a bc.
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < line.size() &&
                 (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word += line[++i];
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\') {
      if (i + 1 == line.size()) {
        *error = "the line ends with a backslash";
        return false;
      }
      word += line[++i];
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote != 0) {
    *error = std::string("no closing ") + quote;
    return false;
  }
  if (in_word) words->push_back(word);
  return true;
}

std::string EscapeShellWord(const std::string& word) {
  std::string out;
  for (char c : word) {
    // These are the characters SplitShellWords treats specially outside quotes, so both must
    // change together.
    if (c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace strova
