// AddressCounter: how many connections of one kind each peer address holds,
// shared by the servers that count them, so that one address cannot take
// every slot of all of them; and a once-a-second rule for the lines that
// report refusals of an address, so that a flood writes a line a second, not
// one each. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace strova {

class AddressCounter {
 public:
  AddressCounter() = default;
  AddressCounter(const AddressCounter&) = delete;
  AddressCounter& operator=(const AddressCounter&) = delete;

  // Counts one more connection of address unless it holds `limit` already
  // (a limit of 0 or less counts without bound). False when refused.
  bool TryAdd(const std::string& address, int32_t limit);
  // One connection of address counted by TryAdd has ended.
  void Remove(const std::string& address);
  // The connections address holds now.
  int32_t Count(const std::string& address);
  // The connections all addresses hold together.
  int32_t Total();
  // The most connections one address holds (0 when none does), with that
  // address in *address; *address stays as it is when none holds any.
  int32_t Busiest(std::string* address);

  // A refusal of address: true when its line is due (none in the last
  // second), with *refused the refusals since the last line, this one
  // included.
  bool RefusalDue(const std::string& address, int32_t* refused);

 private:
  struct Entry {
    int32_t count = 0;
    int32_t refused = 0;
    std::chrono::steady_clock::time_point last_line{};
    bool logged = false;
  };
  // An entry with nothing to remember is dropped.
  void DropIfIdle(std::unordered_map<std::string, Entry>::iterator it, std::chrono::steady_clock::time_point now);

  std::mutex m_csLock;
  std::unordered_map<std::string, Entry> m_Entries;
  int32_t m_nTotal = 0;  // the sum of the entries' counts
};

}  // namespace strova
