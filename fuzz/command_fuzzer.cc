// A logged-in session of member 7 (plain mode, data-server mode) sending any
// command lines, one per input line, over the fixture tree and its SQLite
// rows. Every line is answered in the reply format or not at all (a SYST
// after each line shows that the worker has moved on); the connection never
// hangs and is never dropped; when the session ends, nothing outside the
// home directory, in Secret ("X") or in ReadOnly ("R") has changed.
// PASS is left out (a refused password slows the session down on purpose,
// and logins have tests of their own), and so is SYST, the marker.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ftp/command_line.h"
#include "ftp/command_server.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_server.h"

namespace strova {
namespace {

const std::string kSyst = "215 Windows emulated by  Brelvox's Strova2 Easy FTP Server.";
constexpr int kMaxLines = 24;

void CheckReplyForm(const std::string& reply) {
  FUZZ_CHECK(reply.size() >= 4);
  FUZZ_CHECK(std::isdigit(static_cast<unsigned char>(reply[0])) && std::isdigit(static_cast<unsigned char>(reply[1])) &&
             std::isdigit(static_cast<unsigned char>(reply[2])));
  FUZZ_CHECK(reply[3] == ' ');
}

}  // namespace
}  // namespace strova

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace strova;
  static FuzzServer server(true);
  server.NewSession();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  for (int n = 0; n < kMaxLines && pos <= input.size(); ++n) {
    size_t end = input.find('\n', pos);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(pos, end - pos);
    pos = end + 1;
    std::string command = SplitCommandLine(CCommandServer::CommandLineOf(line, true)).command;
    if (command == "PASS" || command == "SYST") continue;
    server.Send(line);
    server.Send("SYST");
    std::string reply;
    while (true) {
      if (!server.Reply(&reply)) {
        std::fprintf(stderr, "the server closed the session after: %s\n", line.c_str());
        FUZZ_CHECK(false);
      }
      if (reply == kSyst) break;
      CheckReplyForm(reply);
    }
  }
  server.NewSession();  // waits until the last session has gone
  FUZZ_CHECK(server.tree().GuardedIntact());
  server.tree().Rebuild();
  return 0;
}
