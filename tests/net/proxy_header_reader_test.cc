/*
 * Runs the PROXY header reader over socket pairs, with the test playing the balancer on one end.
 * The first tests call the single read step directly and look at what stays in the socket; the
 * later ones start a ProxyHeaderReader and wait on a promise for its callback. The central rule is
 * that bytes after the header stay unread for the protocol that follows.
 */
#include "net/proxy_header_reader.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "tests/support/proxy_header_bytes.h"

namespace strova {
namespace {

// Both ends of a connected stream; the reader's end is [0].
struct Pair {
  // EXPECT, not ASSERT: a fatal assertion returns from its function, which a constructor does not
  // allow.
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  // An end set to -1 has been closed or given away already. Closing its old number again could hit
  // an unrelated descriptor that has since reused it.
  ~Pair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(send(fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // What the reader's end holds now.
  std::string Rest() const {
    char buffer[256];
    // The sockets are blocking, so without MSG_DONTWAIT an empty one would hang the test; here it
    // gives an empty string.
    ssize_t got = recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
  int fds[2] = {-1, -1};
};

TEST(ProxyHeaderReader, TakesAHeaderInPiecesAndNotAByteMore) {
  const std::string headers[] = {
      "PROXY TCP4 192.0.2.7 10.0.0.1 40000 55053\r\n",
      ProxyV2Header("198.51.100.4", 51234, "127.0.0.11", 55053, std::string(9, '\x04')),
  };
  for (const std::string& header : headers) {
    // Cuts after the first byte, after the word PROXY, after the 16 fixed bytes of version 2, and
    // one byte short of the end, which for version 1 falls between CR and LF.
    for (size_t cut : {size_t{1}, size_t{5}, size_t{16}, header.size() - 1}) {
      Pair pair;
      std::string have;
      pair.Send(header.substr(0, cut));
      EXPECT_EQ(ReadProxyHeaderStep(pair.fds[0], &have).status, ProxyParse::kIncomplete) << cut;
      // The rest of the header comes with the protocol's first bytes.
      pair.Send(header.substr(cut) + "USER member\r\n");
      // `have` carries the first piece over from the earlier step, so both steps must be given the
      // same string.
      ProxyHeaderResult result = ReadProxyHeaderStep(pair.fds[0], &have);
      ASSERT_EQ(result.status, ProxyParse::kComplete) << cut << ": " << result.error;
      EXPECT_EQ(have, header);
      EXPECT_NE(result.header.source_address, "");
      EXPECT_EQ(pair.Rest(), "USER member\r\n") << cut;
    }
  }
}

TEST(ProxyHeaderReader, RefusesWhatIsNoHeaderAndAClosedConnection) {
  {
    Pair pair;
    std::string have;
    pair.Send("USER member\r\n");
    EXPECT_EQ(ReadProxyHeaderStep(pair.fds[0], &have).status, ProxyParse::kInvalid);
  }
  {
    Pair pair;
    std::string have;
    pair.Send("PROXY TCP4 1.2");
    close(pair.fds[1]);
    pair.fds[1] = -1;
    // One step both takes the 14 waiting bytes and meets the end of the stream, so a header cut
    // off this way is invalid, not incomplete.
    ProxyHeaderResult result = ReadProxyHeaderStep(pair.fds[0], &have);
    EXPECT_EQ(result.status, ProxyParse::kInvalid);
    EXPECT_STREQ(result.error, "connection closed before its PROXY header");
  }
}

// The result of one Read, for the test thread to wait on.
struct Outcome {
  std::promise<std::pair<ProxyHeaderResult, std::string>> promise;
  // The callback captures this Outcome, which must therefore outlive it, and may run only once,
  // since a second set_value on the promise throws. It also drains the socket, to show what the
  // reader left there.
  ProxyHeaderReader::Done Done() {
    return [this](int fd, const ProxyHeaderResult& result) {
      char buffer[64];
      ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      promise.set_value({result, got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string()});
    };
  }
};

TEST(ProxyHeaderReader, HandsTheConnectionOnOnceItsHeaderIsThere) {
  ProxyHeaderReader reader("test", std::chrono::seconds(60));
  ASSERT_TRUE(reader.Start());
  Pair pair;
  Outcome outcome;
  const std::string header = ProxyV2Header("2001:db8::4", 2, "2001:db8::1", 3);
  // Seven bytes are too few even for the version 2 signature, so the header can complete only with
  // the bytes sent after Read.
  pair.Send(header.substr(0, 7));
  reader.Read(pair.fds[0], outcome.Done());
  pair.Send(header.substr(7) + "ID");
  auto [result, rest] = outcome.promise.get_future().get();
  pair.fds[0] = -1;  // handed over; closed with the test's pair below
  ASSERT_EQ(result.status, ProxyParse::kComplete) << result.error;
  EXPECT_EQ(result.header.source_address, "2001:db8::4");
  EXPECT_EQ(rest, "ID");
}

TEST(ProxyHeaderReader, GivesUpOnAHeaderThatDoesNotComeInTime) {
  // The header never gets its line end, so only this short limit can fulfil the promise; the other
  // tests use 60 seconds to keep the limit out of play.
  ProxyHeaderReader reader("test", std::chrono::milliseconds(20));
  ASSERT_TRUE(reader.Start());
  Pair pair;
  Outcome outcome;
  pair.Send("PROXY TCP4 ");
  reader.Read(pair.fds[0], outcome.Done());
  auto [result, rest] = outcome.promise.get_future().get();
  EXPECT_EQ(result.status, ProxyParse::kInvalid);
  EXPECT_STREQ(result.error, "no PROXY header in time");
}

TEST(ProxyHeaderReader, AStoppedReaderResetsTheConnectionsStillWaiting) {
  // Declared outside the inner block so that the balancer's end is still open after the reader is
  // destroyed.
  Pair pair;
  {
    ProxyHeaderReader reader("test", std::chrono::seconds(60));
    ASSERT_TRUE(reader.Start());
    Outcome outcome;
    reader.Read(pair.fds[0], outcome.Done());
    pair.fds[0] = -1;
    pair.Send("PROXY ");
  }
  // The balancer's end sees its connection end.
  char byte;
  // A blocking recv: 0 is an orderly end and -1 a reset, and either shows that the reader let go
  // of its descriptor.
  EXPECT_LE(recv(pair.fds[1], &byte, 1, 0), 0);
}

}  // namespace
}  // namespace strova
