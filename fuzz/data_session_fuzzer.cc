// The data servers' side of a session (encoded mode): what a client sends on
// a data connection, from its first byte. The first input byte chooses:
//   0: the bytes are the whole session, id message included;
//   1: a valid id message for a STOR, then the bytes: the upload's header
//      and data; 2: the same for an APPE onto a file of ten bytes;
//   3: a valid id message for a RETR, then the bytes while the file comes.
// The client then ends its sending and reads until the server closes, which
// it must do in time. "SUCCESS" only answers a valid id; "226" only ends an
// upload whose announced bytes all came, with exactly those bytes in the
// file, and a download whose every byte went out; an upload whose bytes all
// came is never refused.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_server.h"
#include "wire/cipher_process.h"
#include "wire/packet_buffer.h"

namespace strova {
namespace {

const std::string kComplete = "226 Transfer complete.";
const std::string kOpening = "150 Opening BINARY mode data connection for file transfer.";
const std::string kAppending = "150 Opening data channel for file transfer, restarting at offset 10";
const std::string kReport = "0123456789";

uint64_t HeaderValue(const std::string& bytes) {
  uint64_t value = 0;
  CMemReader(bytes.data()).ReadInt64(&value);
  return value;
}

std::string Header(uint64_t length) {
  char out[kPacketHeaderSize];
  CMemWriter(out, sizeof out).WriteInt64(length);
  return std::string(out, sizeof out);
}

std::string ReadHomeFile(FuzzServer& server, const std::string& rel) {
  std::ifstream in(server.tree().home() + rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first frame of what the data server sent: its answer to the id.
std::string Answer(const std::string& received, size_t* used) {
  *used = 0;
  if (received.size() < kPacketHeaderSize) return std::string();
  uint64_t length = HeaderValue(received);
  if (received.size() - kPacketHeaderSize < length) return std::string();
  *used = kPacketHeaderSize + length;
  std::string token(received.c_str() + kPacketHeaderSize);
  return CCipherProcess::GetInstance()->DecodeText(token);
}

}  // namespace
}  // namespace strova

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace strova;
  static FuzzServer server(false);
  if (size < 1) return 0;
  const int mode = data[0] % 4;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  server.NewSession();
  uint16_t port = 0;
  std::string id;
  server.Pasv(&port, &id);
  std::string prefix;
  const char* const kCommands[] = {nullptr, "STOR new.bin", "APPE report.txt", "RETR report.txt"};
  if (mode != 0) {
    std::string opening = server.Ask(kCommands[mode]);
    if (opening != (mode == 2 ? kAppending : kOpening)) {
      std::fprintf(stderr, "%s: %s\n", kCommands[mode], opening.c_str());
      FUZZ_CHECK(false);
    }
  }
  if (mode != 0) prefix = FuzzServer::IdMessage(id);

  std::string received;
  {
    TestPeer peer(port);
    if (!peer.connected()) {
      std::fprintf(stderr, "data connection to port %u: %s\n", port, std::strerror(peer.connect_error()));
      FUZZ_CHECK(false);
    }
    peer.Send(prefix + bytes);
    peer.ShutdownSend();
    // A reset is an answer too; only silence is not.
    errno = 0;
    if (!peer.ReadToEnd(&received)) FUZZ_CHECK(errno != EAGAIN && errno != EWOULDBLOCK);
  }
  size_t used = 0;
  std::string answer = Answer(received, &used);
  if (mode == 0) {
    // The id is fresh and random: no input names it.
    FUZZ_CHECK(answer != "SUCCESS");
    server.tree().Rebuild();
    return 0;
  }
  FUZZ_CHECK(answer == "SUCCESS");

  // The closing reply of the transfer.
  std::string reply;
  FUZZ_CHECK(server.Reply(&reply));
  if (mode == 3) {
    std::string sent = received.substr(used);
    bool whole = sent == Header(kReport.size()) + kReport;
    if (reply == kComplete) FUZZ_CHECK(whole);
  } else {
    const std::string before = mode == 2 ? kReport : std::string();
    const std::string name = mode == 2 ? "report.txt" : "new.bin";
    bool whole = false;
    std::string body;
    if (bytes.size() >= kPacketHeaderSize) {
      uint64_t announced = HeaderValue(bytes);
      whole = bytes.size() - kPacketHeaderSize >= announced;
      if (whole) body = bytes.substr(kPacketHeaderSize, announced);
    }
    if (reply == kComplete) {
      FUZZ_CHECK(whole);
      FUZZ_CHECK(ReadHomeFile(server, name) == before + body);
    } else if (whole) {
      std::fprintf(stderr, "a whole upload got: %s\n", reply.c_str());
      FUZZ_CHECK(false);
    }
  }
  server.tree().Rebuild();
  return 0;
}
