// CommandStrand: the work of one client slot (its messages, its connection's
// start, the events the server posts for it), run one item at a time in
// arrival order by whichever command worker is free. A strand is in the
// workers' ready queue, or being run, at most once; it can be paused (a hold
// of its connection, or its unsent replies over their bound), and it resumes
// where it stopped.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "net/packet.h"

namespace strova {

class CommandStrand {
 public:
  CommandStrand() = default;
  CommandStrand(const CommandStrand&) = delete;
  CommandStrand& operator=(const CommandStrand&) = delete;

  // Appends item. True when the strand was idle and is now due to run: the
  // caller hands it to the workers. The start of a connection ends a hold,
  // or a wait for the replies, of the slot's previous connection.
  bool Push(Packet item);
  // Puts item back in front, to run first once the strand resumes (the
  // strand is being run by the caller).
  void PushFront(Packet item);
  // Moves the next item to *out and tells in *more whether another waits.
  // False, leaving the strand idle, when nothing is due (empty or paused).
  bool TakeNext(Packet* out, bool* more);
  // The caller, running the strand, stops after an item: true when more is
  // due, and the strand stays the caller's to hand to the workers; false,
  // leaving it idle, when nothing is.
  bool DueAfterRun();

  // Items of the connection `connection` wait from now on, in order, until
  // EndHold of that connection or the start of another one.
  void Hold(uint64_t connection);
  bool IsHeld(uint64_t connection);
  // Ends the hold of `connection`; true when the strand is now due to run.
  bool EndHold(uint64_t connection);

  // The caller, running the strand, puts item back in front: nothing runs
  // until EndReplyWait or the start of another connection.
  void WaitForReplies(Packet item);
  // Ends that wait; true when the strand is now due to run.
  bool EndReplyWait();

  // Drops every item (the slot table is being made anew).
  void Clear();

 private:
  // Due to run: something is queued, no pause, not already with the workers.
  bool BecomeDueLocked();
  // The strand being run: true when it has more due, else it goes idle.
  bool StaysDueLocked();

  std::mutex m_cs;
  std::deque<Packet> m_items;
  // With the workers: in their ready queue or being run.
  bool m_bScheduled = false;
  bool m_bHeld = false;
  uint64_t m_nHeldConnection = 0;
  bool m_bWaitingOnReplies = false;
};

}  // namespace strova
