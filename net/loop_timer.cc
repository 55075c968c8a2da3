/*
 * Wraps an asio steady timer so that callers get a callback with a cancelled flag instead of an
 * error code.
 */
#include "net/loop_timer.h"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "net/event_loop.h"

namespace strova {

struct LoopTimer::Impl {
  explicit Impl(EventLoop* loop) : timer(*static_cast<asio::io_context*>(loop->native())) {}
  asio::steady_timer timer;
};

LoopTimer::LoopTimer(EventLoop* loop) : m_pImpl(std::make_unique<Impl>(loop)) {}

LoopTimer::~LoopTimer() { Cancel(); }

void LoopTimer::Start(std::chrono::milliseconds delay, std::function<void(bool cancelled)> fn) {
  // Setting a new expiry aborts a wait still pending, whose own fn is then called with cancelled
  // true.
  m_pImpl->timer.expires_after(delay);
  m_pImpl->timer.async_wait([fn = std::move(fn)](const asio::error_code& ec) { fn(ec == asio::error::operation_aborted); });
}

void LoopTimer::Cancel() { m_pImpl->timer.cancel(); }

}  // namespace strova
