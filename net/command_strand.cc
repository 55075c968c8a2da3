/*
 * Queues packets under one mutex and treats m_bScheduled as a token for the run. BecomeDueLocked
 * takes the token and returns true once, so that one caller hands the strand on; StaysDueLocked
 * gives it up when nothing can run. False from TakeNext or DueAfterRun therefore ends a run. Hold
 * and WaitForReplies only raise pause flags, which the next of these checks sees.
 */
#include "net/command_strand.h"

#include <utility>

namespace strova {

bool CommandStrand::Push(Packet item) {
  std::lock_guard<std::mutex> lock(m_cs);
  if (item.kind == Packet::Kind::kConnectionStart) {
    // Both pauses are lifted before BecomeDueLocked reads them; otherwise the start itself would
    // stay queued behind them.
    m_bHeld = false;
    m_bWaitingOnReplies = false;
  }
  m_items.push_back(std::move(item));
  return BecomeDueLocked();
}

void CommandStrand::PushFront(Packet item) {
  std::lock_guard<std::mutex> lock(m_cs);
  // No due check here: the caller still has the token, so its next TakeNext or DueAfterRun
  // decides.
  m_items.push_front(std::move(item));
}

bool CommandStrand::TakeNext(Packet* out, bool* more) {
  std::lock_guard<std::mutex> lock(m_cs);
  if (!StaysDueLocked()) return false;
  *out = std::move(m_items.front());
  m_items.pop_front();
  *more = !m_items.empty();
  return true;
}

bool CommandStrand::DueAfterRun() {
  std::lock_guard<std::mutex> lock(m_cs);
  return StaysDueLocked();
}

void CommandStrand::Hold(uint64_t connection) {
  std::lock_guard<std::mutex> lock(m_cs);
  m_bHeld = true;
  m_nHeldConnection = connection;
}

bool CommandStrand::IsHeld(uint64_t connection) {
  std::lock_guard<std::mutex> lock(m_cs);
  return m_bHeld && m_nHeldConnection == connection;
}

bool CommandStrand::EndHold(uint64_t connection) {
  std::lock_guard<std::mutex> lock(m_cs);
  // A late call for connection 7 leaves a hold of connection 8 in place.
  if (!m_bHeld || m_nHeldConnection != connection) return false;
  m_bHeld = false;
  return BecomeDueLocked();
}

void CommandStrand::WaitForReplies(Packet item) {
  std::lock_guard<std::mutex> lock(m_cs);
  m_items.push_front(std::move(item));
  m_bWaitingOnReplies = true;
}

bool CommandStrand::EndReplyWait() {
  std::lock_guard<std::mutex> lock(m_cs);
  if (!m_bWaitingOnReplies) return false;
  m_bWaitingOnReplies = false;
  return BecomeDueLocked();
}

void CommandStrand::Clear() {
  std::lock_guard<std::mutex> lock(m_cs);
  m_items.clear();
  m_bScheduled = false;
  m_bHeld = false;
  m_bWaitingOnReplies = false;
}

bool CommandStrand::StaysDueLocked() {
  if (!m_items.empty() && !m_bHeld && !m_bWaitingOnReplies) return true;
  m_bScheduled = false;
  return false;
}

bool CommandStrand::BecomeDueLocked() {
  if (m_bScheduled || m_bHeld || m_bWaitingOnReplies || m_items.empty()) return false;
  m_bScheduled = true;
  return true;
}

}  // namespace strova
