// The encode and decode commands of the strova2 program, run as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "wire/cipher_process.h"

namespace strova {
namespace {

struct Result {
  // Stays -1 when the pipe could not be opened, and is set to -1 when the command did not exit
  // normally.
  int exit_code = -1;
  std::string out;
};

// Runs strova2 with `args` (already quoted for the shell) and the environment
// assignments `env`; returns its exit code and its stdout and stderr together.
Result RunStrova2(const std::string& env, const std::string& args) {
  const char* dir = std::getenv("STROVA2D_BIN_DIR");
  // ASSERT_NE works only in functions returning void, so the failure is recorded here and the run
  // goes on with "." as the directory.
  EXPECT_NE(dir, nullptr);
  Result result;
  // The variable is removed first and the test's own assignments come after it, so a key value in
  // the caller's environment cannot leak in, while one given in env still counts.
  const std::string run = "env -u STROVA2_KEY_VALUE " + env + " " + std::string(dir ? dir : ".") +
                          "/client/strova2 " + args + " 2>&1";
  FILE* pipe = popen(run.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.out.append(buffer, n);
  // Comes after the output has been read to its end; waiting earlier could hang once the program
  // had filled the pipe.
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(Strova2CipherTest, EncodePrintsTheModulesToken) {
  CCipherProcess cipher;
  ASSERT_TRUE(cipher.SetKey(FormatCipherKeyText("12345")));
  const Result r = RunStrova2("", "encode --key-value 12345 'USER demo'");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, cipher.EncodeText("USER demo") + "\n");
}

TEST(Strova2CipherTest, DecodeReversesEncodeWithKeyFromEnvironment) {
  const Result token = RunStrova2("STROVA2_KEY_VALUE=-77", "encode 'CWD /\xEA\xB3\xB5\xEC\x9C\xA0'");
  ASSERT_EQ(token.exit_code, 0) << token.out;
  // Cuts the newline that the program prints after the token. The base64 alphabet has no single
  // quote, so the token can be quoted for the shell as it is.
  const std::string t = token.out.substr(0, token.out.size() - 1);
  const Result text = RunStrova2("STROVA2_KEY_VALUE=-77", "decode '" + t + "'");
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out, "CWD /\xEA\xB3\xB5\xEC\x9C\xA0\n");
}

TEST(Strova2CipherTest, TokenThatDoesNotDecodeExitsOne) {
  const Result token = RunStrova2("", "encode --key-value 1 NOOP");
  ASSERT_EQ(token.exit_code, 0);
  const std::string t = token.out.substr(0, token.out.size() - 1);
  // Another key can by chance leave a last byte that looks like padding. Key values, text and
  // vector are all fixed, so the outcome is the same on each run.
  const Result wrong_key = RunStrova2("", "decode --key-value 2 '" + t + "'");
  EXPECT_EQ(wrong_key.exit_code, 1);
  EXPECT_NE(wrong_key.out.find("does not decode"), std::string::npos) << wrong_key.out;
  // Three characters are less than one base64 group, so decoding fails before the key matters.
  const Result garbage = RunStrova2("", "decode --key-value 1 AAA");
  EXPECT_EQ(garbage.exit_code, 1);
}

TEST(Strova2CipherTest, KeyValueIsRequired) {
  // RunStrova2 removes the environment variable, so neither of the two sources used in these tests
  // supplies a key value.
  const Result r = RunStrova2("", "encode NOOP");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.out.find("key-value"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace strova
