/*
 * Runs the traffic of one TCP connection at a time as posted operations on an asio socket. A
 * posting method takes the socket's lock, checks that the socket is open, notes the current
 * generation and starts the operation; its result reaches the sink's OnCompletion later, from the
 * loop. Plain receives and sends use asio's own calls, while file transfers hand a system call as
 * a step to PostWhenReady, which StepWhenReady repeats until it no longer would block. SendNow,
 * ShutdownSend and Close act directly and under the same lock.
 */
#include "net/stream_socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <functional>

#include "net/completion_sink.h"
#include "net/event_loop.h"
#include "net/io_buffer.h"
#include "net/ip_info.h"
#include "net/splice_pipe.h"

namespace strova {
namespace {

// An error that carries no value becomes EIO, so that a failure cannot pass for the 0 of success.
int ErrorOf(const asio::error_code& ec) {
  if (!ec) return 0;
  if (ec == asio::error::eof) return 0;  // the peer closed: a 0-byte completion
  return ec.value() != 0 ? ec.value() : EIO;
}

}  // namespace

struct StreamSocket::Impl {
  Impl(EventLoop* loop, CompletionSink* s, void* k)
      : socket(*static_cast<asio::io_context*>(loop->native())), sink(s), key(k) {}

  // Guards socket: posts, closes and adoption come from different threads.
  mutable std::mutex lock;
  asio::ip::tcp::socket socket;
  // Atomic, so that generation() can read it without the lock.
  std::atomic<uint64_t> generation{0};
  CompletionSink* sink;
  void* key;
};

StreamSocket::StreamSocket(EventLoop* loop, CompletionSink* sink, void* key)
    : m_pImpl(std::make_unique<Impl>(loop, sink, key)), m_pLoop(loop) {}

StreamSocket::~StreamSocket() {
  int error = 0;
  CloseReset(&error);
}

// Puts fd in the place of the current connection. The generation goes up even when the adoption
// then fails.
bool StreamSocket::Assign(int fd, int* error) {
  std::lock_guard<std::mutex> lock(m_pImpl->lock);
  asio::error_code ec;
  // asio refuses to assign a descriptor to a socket that is still open.
  if (m_pImpl->socket.is_open()) m_pImpl->socket.close(ec);
  // Operations of the old connection keep the number they copied when posted: one posted in
  // generation 3 still reports 3 after this makes it 4, so the sink can tell it is stale.
  m_pImpl->generation.fetch_add(1);
  m_pImpl->socket.assign(asio::ip::tcp::v4(), fd, ec);
  // asio has not taken the descriptor, so it is closed here. Linger with timeout 0 makes that
  // close send a reset.
  if (ec) {
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    *error = ec.value();
    return false;
  }
  return true;
}

uint64_t StreamSocket::generation() const { return m_pImpl->generation.load(); }

bool StreamSocket::PostRecv(IoBuffer* buffer) {
  std::lock_guard<std::mutex> lock(m_pImpl->lock);
  if (!m_pImpl->socket.is_open()) return false;
  Impl* impl = m_pImpl.get();
  // Read under the lock, so it belongs to the connection that the operation starts on.
  uint64_t generation = impl->generation.load();
  // Completes with whatever arrives first, which may be less than descriptor_len. The memory is
  // not copied, so buffer must stay valid until the completion.
  impl->socket.async_read_some(
      asio::buffer(buffer->descriptor_buf, buffer->descriptor_len),
      [impl, buffer, generation](const asio::error_code& ec, size_t n) {
        // Runs without the lock, so the sink may post on this socket again from inside the call;
        // the mutex is not recursive.
        impl->sink->OnCompletion(impl->key, buffer, generation, ErrorOf(ec), n);
      });
  return true;
}

bool StreamSocket::PostSend(IoBuffer* buffer) {
  std::lock_guard<std::mutex> lock(m_pImpl->lock);
  if (!m_pImpl->socket.is_open()) return false;
  Impl* impl = m_pImpl.get();
  uint64_t generation = impl->generation.load();
  // May send only a part of the buffer; the sink learns from n how much went out.
  impl->socket.async_write_some(
      asio::buffer(buffer->descriptor_buf, buffer->descriptor_len),
      [impl, buffer, generation](const asio::error_code& ec, size_t n) {
        // A send that moved nothing is a failed send, never a peer close.
        int error = ErrorOf(ec);
        if (error == 0 && n == 0 && ec) error = EPIPE;
        impl->sink->OnCompletion(impl->key, buffer, generation, error, n);
      });
  return true;
}

// Returning false means that no completion will follow; after true, the result comes through the
// sink.
bool StreamSocket::PostWhenReady(bool writable, IoBuffer* buffer, std::function<ssize_t(int, int*)> step,
                                 bool try_first) {
  std::lock_guard<std::mutex> lock(m_pImpl->lock);
  if (!m_pImpl->socket.is_open()) return false;
  asio::error_code ec;
  // The step's system call must not block the loop.
  m_pImpl->socket.native_non_blocking(true, ec);
  if (ec) return false;
  Impl* impl = m_pImpl.get();
  const uint64_t generation = impl->generation.load();
  if (try_first) {
    int error = 0;
    const ssize_t n = step(impl->socket.native_handle(), &error);
    // A count of 0 is final too, with whatever error the step set. Only EAGAIN and EINTR fall
    // through to the wait below.
    if (n >= 0 || (error != EAGAIN && error != EINTR)) {
      // Done at once. The completion still comes from the loop, so a chain
      // of such steps takes turns with the loop's other work and never
      // recurses.
      asio::post(impl->socket.get_executor(), [impl, buffer, generation, error, n] {
        impl->sink->OnCompletion(impl->key, buffer, generation, error, n > 0 ? static_cast<size_t>(n) : 0);
      });
      return true;
    }
  }
  StepWhenReady(impl, writable, buffer, generation, std::move(step));
  return true;
}

// The caller holds impl->lock, both on the first wait and when the handler waits again.
void StreamSocket::StepWhenReady(Impl* impl, bool writable, IoBuffer* buffer, uint64_t generation,
                                 std::function<ssize_t(int, int*)> step) {
  impl->socket.async_wait(
      writable ? asio::socket_base::wait_write : asio::socket_base::wait_read,
      [impl, writable, buffer, generation, step = std::move(step)](const asio::error_code& ec) mutable {
        if (ec) {
          // The wait itself failed, for example because the socket was closed. The step does not
          // run, and an end of stream is reported as EPIPE, since 0 would look like success.
          impl->sink->OnCompletion(impl->key, buffer, generation, ErrorOf(ec) != 0 ? ErrorOf(ec) : EPIPE, 0);
          return;
        }
        ssize_t n = -1;
        // Stays in place when the socket was closed after it became ready but before this handler
        // got the lock.
        int error = ECANCELED;
        {
          std::lock_guard<std::mutex> lock(impl->lock);
          if (impl->socket.is_open()) {
            error = 0;
            n = step(impl->socket.native_handle(), &error);
            if (n < 0 && (error == EAGAIN || error == EINTR)) {
              // Readiness is only a hint, so the step may still find nothing to do. It moves on
              // into the next wait, which is why the lambda is mutable.
              StepWhenReady(impl, writable, buffer, generation, std::move(step));
              return;
            }
          }
        }
        // The lock is released by now, so the sink can post the next operation from here.
        impl->sink->OnCompletion(impl->key, buffer, generation, error, n > 0 ? static_cast<size_t>(n) : 0);
      });
}

bool StreamSocket::PostSendFile(IoBuffer* buffer, int file_fd, uint64_t offset, size_t count) {
  // Tried at once: a download's steps follow each other, and the socket has
  // usually taken the last one with room to spare. Waiting for writability
  // first lets the socket drain before it is filled again.
  auto step = [file_fd, offset, count](int socket_fd, int* error) -> ssize_t {
    // Set afresh from offset in each run, so a repeat after EAGAIN starts at the same byte. With a
    // position passed in, sendfile leaves the file's own offset alone.
    off_t position = static_cast<off_t>(offset);
    ssize_t n = ::sendfile(socket_fd, file_fd, &position, count);
    if (n < 0) *error = errno;
    // sendfile gives 0 at the end of the file; the error keeps that apart from a send that worked.
    if (n == 0) *error = ENODATA;
    return n;
  };
  return PostWhenReady(true, buffer, std::move(step), true);
}

bool StreamSocket::PostRecvToFile(IoBuffer* buffer, const SplicePipe& pipe, int file_fd, uint64_t offset,
                                  size_t count) {
  const int pipe_read = pipe.read_fd();
  const int pipe_write = pipe.write_fd();
  return PostWhenReady(false, buffer, [=](int socket_fd, int* error) -> ssize_t {
    // Takes at most what the pipe has room for. A 0 here is the peer's close and goes out with no
    // error.
    ssize_t n = ::splice(socket_fd, nullptr, pipe_write, nullptr, count, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) *error = errno;
    // What the pipe holds goes to the file, all of it, before anything else.
    loff_t position = static_cast<loff_t>(offset);
    // splice advances position itself. If 5000 bytes came in and the first call moves 4096, the
    // next asks for the remaining 904.
    for (ssize_t moved = 0; n > 0 && moved < n;) {
      ssize_t m = ::splice(pipe_read, nullptr, file_fd, &position, static_cast<size_t>(n - moved), SPLICE_F_MOVE);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) {
        // A file that takes nothing without saying why is a device error.
        *error = FileWriteError(m < 0 ? errno : EIO);
        return -1;
      }
      moved += m;
    }
    return n;
  });
}

long StreamSocket::SendNow(const char* bytes, size_t length, int* error) {
  std::lock_guard<std::mutex> lock(m_pImpl->lock);
  if (!m_pImpl->socket.is_open()) {
    *error = EBADF;
    return -1;
  }
  // The flags make this one call non-blocking whatever the descriptor's mode, and turn a broken
  // connection into EPIPE instead of SIGPIPE.
  ssize_t n = ::send(m_pImpl->socket.native_handle(), bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  // May be less than length; the caller keeps the rest.
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  *error = errno;
  return -1;
}

bool StreamSocket::Close(bool reset, int* error) {
  std::lock_guard<std::mutex> lock(m_pImpl->lock);
  if (!m_pImpl->socket.is_open()) {
    *error = EBADF;
    return false;
  }
  asio::error_code ec;
  bool ok = true;
  // With reset, linger on and timeout 0 drop the unsent bytes and send a reset. Without it linger
  // is off, and the system goes on delivering them after the close.
  m_pImpl->socket.set_option(asio::socket_base::linger(reset, 0), ec);
  // A failed option does not stop the close, or the descriptor would stay open. If both fail,
  // *error holds the close's error.
  if (ec) {
    *error = ec.value();
    ok = false;
  }
  m_pImpl->socket.close(ec);
  if (ec) {
    *error = ec.value();
    ok = false;
  }
  return ok;
}

void StreamSocket::ShutdownSend() {
  std::lock_guard<std::mutex> lock(m_pImpl->lock);
  if (!m_pImpl->socket.is_open()) return;
  asio::error_code ec;
  m_pImpl->socket.shutdown(asio::socket_base::shutdown_send, ec);
}

int StreamSocket::UnsentBytes() const {
  std::lock_guard<std::mutex> lock(m_pImpl->lock);
  if (!m_pImpl->socket.is_open()) return 0;
  int pending = 0;
  // A failed query also gives 0, so 0 alone does not prove that the peer has everything.
  if (ioctl(m_pImpl->socket.native_handle(), SIOCOUTQ, &pending) != 0) return 0;
  return pending;
}

std::string StreamSocket::PeerAddress() const {
  std::lock_guard<std::mutex> lock(m_pImpl->lock);
  asio::error_code ec;
  // On a closed socket this sets ec, which gives the empty string without a separate check.
  auto endpoint = m_pImpl->socket.remote_endpoint(ec);
  return ec ? std::string() : NormalizedAddress(endpoint.address().to_string());
}

std::string StreamSocket::LocalAddress() const {
  std::lock_guard<std::mutex> lock(m_pImpl->lock);
  asio::error_code ec;
  auto endpoint = m_pImpl->socket.local_endpoint(ec);
  return ec ? std::string() : NormalizedAddress(endpoint.address().to_string());
}

}  // namespace strova
