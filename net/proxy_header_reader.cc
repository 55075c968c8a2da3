#include "net/proxy_header_reader.h"

#include <sys/socket.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <memory>
#include <utility>

namespace strova {
namespace {

ProxyHeaderResult Failed(const char* error) {
  ProxyHeaderResult result;
  result.status = ProxyParse::kInvalid;
  result.error = error;
  return result;
}

}  // namespace

ProxyHeaderResult ReadProxyHeaderStep(int fd, std::string* have) {
  char buffer[kProxyV1MaxLength];
  for (;;) {
    ProxyHeaderResult parsed = ParseProxyHeader(*have);
    if (parsed.status != ProxyParse::kIncomplete) return parsed;
    // The first byte tells the version. Version 2 says its length; a version
    // 1 line is looked at before it is taken, up to its line end, as every
    // byte before that belongs to it.
    size_t wanted = have->empty() ? 1 : ProxyHeaderBytesWanted(*have);
    const bool line = wanted == 0;
    if (line) wanted = kProxyV1MaxLength - have->size();
    std::string part(line ? 0 : wanted, '\0');
    char* target = line ? buffer : part.data();
    ssize_t got = recv(fd, target, wanted, MSG_DONTWAIT | (line ? MSG_PEEK : 0));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return parsed;
    if (got < 0) return Failed("connection failed before its PROXY header");
    if (got == 0) return Failed("connection closed before its PROXY header");
    size_t take = static_cast<size_t>(got);
    if (line) {
      const void* end = memchr(buffer, '\n', take);
      if (end != nullptr) take = static_cast<size_t>(static_cast<const char*>(end) - buffer) + 1;
      // Peeked bytes are in the socket still: the same count is taken off.
      if (recv(fd, buffer, take, MSG_DONTWAIT) != static_cast<ssize_t>(take)) {
        return Failed("connection failed before its PROXY header");
      }
      have->append(buffer, take);
    } else {
      have->append(part.data(), take);
    }
  }
}

void ResetProxiedDescriptor(int fd) {
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
}

// One connection waiting for its header. Owned by the handlers waiting on
// it: a reader stopped meanwhile destroys them, which resets the connection.
struct ProxyHeaderReader::Pending {
  Pending(asio::io_context& io, int descriptor, Done callback)
      : socket(io, descriptor), timer(io), fd(descriptor), done(std::move(callback)) {}
  ~Pending() {
    if (finished) return;
    socket.release();
    ResetProxiedDescriptor(fd);
  }
  // The descriptor leaves the loop before done takes it.
  void Finish(const ProxyHeaderResult& result) {
    finished = true;
    timer.cancel();
    socket.release();
    done(fd, result);
  }

  asio::posix::stream_descriptor socket;
  asio::steady_timer timer;
  const int fd;
  Done done;
  std::string have;
  bool finished = false;
};

ProxyHeaderReader::ProxyHeaderReader(std::string name, std::chrono::milliseconds timeout)
    : m_tTimeout(timeout), m_Loop(std::move(name)) {}

ProxyHeaderReader::~ProxyHeaderReader() { m_Loop.Stop(); }

bool ProxyHeaderReader::Start() { return m_Loop.Start(); }

void ProxyHeaderReader::Read(int fd, Done done) {
  // Until the loop takes it, the connection belongs to the posted work: a
  // reader stopped first resets it with that.
  auto owned = std::shared_ptr<int>(new int(fd), [](int* descriptor) {
    if (*descriptor >= 0) ResetProxiedDescriptor(*descriptor);
    delete descriptor;
  });
  m_Loop.Post([this, owned, done = std::move(done)]() mutable {
    auto& io = *static_cast<asio::io_context*>(m_Loop.native());
    auto pending = std::make_shared<Pending>(io, std::exchange(*owned, -1), std::move(done));
    pending->timer.expires_after(m_tTimeout);
    pending->timer.async_wait([pending](const asio::error_code& ec) {
      if (ec || pending->finished) return;
      pending->Finish(Failed("no PROXY header in time"));
    });
    Continue(pending);
  });
}

void ProxyHeaderReader::Continue(const std::shared_ptr<Pending>& pending) {
  ProxyHeaderResult result = ReadProxyHeaderStep(pending->fd, &pending->have);
  if (result.status != ProxyParse::kIncomplete) {
    pending->Finish(result);
    return;
  }
  pending->socket.async_wait(asio::posix::stream_descriptor::wait_read,
                             [this, pending](const asio::error_code& ec) {
                               if (pending->finished) return;
                               if (ec) {
                                 pending->Finish(Failed("connection failed before its PROXY header"));
                                 return;
                               }
                               Continue(pending);
                             });
}

}  // namespace strova
