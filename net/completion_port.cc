/*
 * Wraps an Asio io_context as a queue whose handlers run on the threads inside Run.
 */
#include "net/completion_port.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace strova {

struct CompletionPort::Impl {
  asio::io_context io;
  // Keeps run() from returning while the queue is empty; declared after io, whose executor it
  // needs.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
};

CompletionPort::CompletionPort() : m_pImpl(std::make_unique<Impl>()) {}

CompletionPort::~CompletionPort() = default;

void CompletionPort::Run() {
  m_pImpl->io.run();
}

void CompletionPort::Stop() { m_pImpl->io.stop(); }

void CompletionPort::PostWake(CompletionSink* sink, void* key) {
  // Captures bare pointers, so sink and key must outlive the queued call.
  asio::post(m_pImpl->io, [sink, key] { sink->OnCompletion(key, nullptr, 0, 0, 0); });
}

void* CompletionPort::native() { return &m_pImpl->io; }

}  // namespace strova
