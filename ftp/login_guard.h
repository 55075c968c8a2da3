// CLoginGuard: the refused passwords of every connection, counted per member
// id and per peer address, so that guessing a password costs time however
// the guesses are spread over connections and whatever else the guesser
// logs in as. A few refusals a minute are free; each further one puts off
// the next password check of that member id (or address) longer, up to a
// minute. A successful login clears its member id's count only, never the
// address's. Entries end a minute after their last refusal or delay, and
// their number is bounded. Its own lock: any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace strova {

class CLoginGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // Refusals a minute that put nothing off, per member id and per address.
  static constexpr int32_t kFreePerMember = 5;
  static constexpr int32_t kFreePerAddress = 20;
  // The delay after a refusal is answered (at least), and the longest.
  static constexpr std::chrono::milliseconds kRefusalDelay{1000};
  static constexpr std::chrono::milliseconds kLongestDelay{60000};
  // Entries kept per kind; beyond it the one that ends soonest goes.
  static constexpr size_t kMaxEntries = 4096;

  // How long the password check of `member_id` from `address` must still
  // wait (0 when it may run now).
  std::chrono::milliseconds WaitBeforeCheck(const std::string& member_id, const std::string& address,
                                            Clock::time_point now);
  // Counts a refused password; returns how long its connection is to wait
  // before its reply and its next command, and the member id's count in
  // *refused.
  std::chrono::milliseconds OnRefused(const std::string& member_id, const std::string& address,
                                      Clock::time_point now, int32_t* refused);
  // The member logged in: its id's count starts again.
  void OnLoggedIn(const std::string& member_id);
  // True at most once a second: whether a refusal is to be logged now; in
  // *unlogged the refusals left out since the last line.
  bool ShouldLog(Clock::time_point now, int32_t* unlogged);

  // Entries held now (member ids, addresses), for tests.
  size_t member_entries();
  size_t address_entries();

 private:
  struct Entry {
    int32_t refused = 0;
    Clock::time_point last;        // the last refusal
    Clock::time_point next_check;  // no check before this
  };
  using Table = std::unordered_map<std::string, Entry>;

  // Counts a refusal in `table` under `key`, with `free` refusals free.
  Entry& Count(Table* table, const std::string& key, int32_t free, Clock::time_point now);
  // Makes room for one more entry in `table`.
  static void MakeRoom(Table* table, Clock::time_point now);
  static std::chrono::milliseconds Remaining(const Table& table, const std::string& key,
                                             Clock::time_point now);

  std::mutex m_cs;
  Table m_Members;  // by member id, case folded and cut
  Table m_Addresses;
  Clock::time_point m_tLastLog;
  bool m_bLogged = false;
  int32_t m_nUnlogged = 0;
};

// The process-wide guard of the command server's logins.
CLoginGuard& GetLoginGuard();

}  // namespace strova
