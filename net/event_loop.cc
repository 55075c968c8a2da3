/*
 * Wraps an Asio io_context run by a single thread, so functions posted to one loop never overlap.
 * Start launches the thread, Post and the timers queue work into the context, and Stop ends the
 * run and joins the thread.
 */
#include "net/event_loop.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "net/start_thread.h"

namespace strova {

struct EventLoop::Impl {
  // One thread runs this context: the hint lets Asio keep the loop's own
  // posts on a private queue.
  asio::io_context io{1};
  // Keeps run from returning when the queue is empty, which would end the thread.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread::id thread_id;
};

EventLoop::EventLoop(std::string name) : m_pImpl(std::make_unique<Impl>()), m_strName(std::move(name)) {}

EventLoop::~EventLoop() { Stop(); }

bool EventLoop::Start() {
  if (m_Thread.joinable()) return true;
  m_Thread = StartThread(
      [impl = m_pImpl.get()] {
        impl->thread_id = std::this_thread::get_id();
        impl->io.run();
      },
      m_strName.c_str());
  return m_Thread.joinable();
}

void EventLoop::Post(std::function<void()> fn) { asio::post(m_pImpl->io, std::move(fn)); }

void EventLoop::PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  asio::post(m_pImpl->io, [impl = m_pImpl.get(), delay, fn = std::move(fn)]() mutable {
    auto timer = std::make_shared<asio::steady_timer>(impl->io, delay);
    // The handler owns its timer, which would otherwise be destroyed, and so cancelled, when the
    // posted function returns.
    timer->async_wait([timer, fn = std::move(fn)](const asio::error_code& ec) {
      if (!ec) fn();
    });
  });
}

// The next wait starts after fn returns: a 100 ms interval and a 30 ms fn give starts about 130 ms
// apart.
void EventLoop::RunEvery(std::chrono::milliseconds interval, std::function<void()> fn) {
  PostAfter(interval, [this, interval, fn = std::move(fn)]() mutable {
    fn();
    RunEvery(interval, std::move(fn));
  });
}

void EventLoop::Stop() {
  m_pImpl->io.stop();
  if (m_Thread.joinable()) m_Thread.join();
}

bool EventLoop::InLoopThread() const { return m_pImpl->thread_id == std::this_thread::get_id(); }

void* EventLoop::native() { return &m_pImpl->io; }

}  // namespace strova
