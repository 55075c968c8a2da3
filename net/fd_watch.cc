/*
 * Turns Asio's descriptor waits into one-shot callbacks on an event loop's thread, while the
 * descriptor itself stays the caller's. Attach comes first, each wait then reports once, and
 * Detach ends the waits still pending.
 */
#include "net/fd_watch.h"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include "net/event_loop.h"

namespace strova {

struct FdWatch::Impl {
  explicit Impl(EventLoop* loop) : descriptor(*static_cast<asio::io_context*>(loop->native())) {}
  asio::posix::stream_descriptor descriptor;
};

FdWatch::FdWatch(EventLoop* loop) : m_pImpl(std::make_unique<Impl>(loop)) {}

// Without the release in Detach, the Asio descriptor's own destructor would close the caller's fd.
FdWatch::~FdWatch() { Detach(); }

bool FdWatch::Attach(int fd) {
  // Asio refuses to assign over an open descriptor, so an earlier one is let go first.
  Detach();
  asio::error_code ec;
  m_pImpl->descriptor.assign(fd, ec);
  if (ec) errno = ec.value();
  return !ec;
}

void FdWatch::Detach() {
  // Release cancels the waits and gives the descriptor back unclosed.
  if (m_pImpl->descriptor.is_open()) m_pImpl->descriptor.release();
}

void FdWatch::WaitReadable(std::function<void(bool cancelled)> fn) { Wait(false, std::move(fn)); }

void FdWatch::WaitWritable(std::function<void(bool cancelled)> fn) { Wait(true, std::move(fn)); }

void FdWatch::Wait(bool writable, std::function<void(bool cancelled)> fn) {
  asio::posix::stream_descriptor& descriptor = m_pImpl->descriptor;
  if (!descriptor.is_open()) {
    // Posted rather than called here, so fn never runs inside the caller's own Wait call.
    asio::post(descriptor.get_executor(), [fn = std::move(fn)] { fn(true); });
    return;
  }
  // A wait re-arms the descriptor's registration, so readiness that came
  // while nobody waited is reported too.
  descriptor.async_wait(
      writable ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read,
      [fn = std::move(fn)](const asio::error_code& ec) { fn(ec == asio::error::operation_aborted); });
}

}  // namespace strova
