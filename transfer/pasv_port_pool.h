// PasvPortPool: the listening ports that PASV hands out in the classic data
// mode, each either free or held by one data channel. Filled once from the
// service's port range; taken by PASV and given back when the channel that
// held the port is deleted. Safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace strova {

class PasvPortPool {
 public:
  // Fills the pool with every port from lowest to highest, in that order. 0
  // (the pool unchanged) when highest is below lowest or the range leaves
  // 1..65535. A port that stays in the pool keeps its in-use flag, so that a
  // second start never hands out a port a channel still listens on.
  int InitPasvPorts(int32_t highest, int32_t lowest);
  // The first free port in pool order above `after`, now in use; -1 when
  // none is free.
  int32_t AcquirePasvPort(int32_t after = 0);
  // Frees the port; a port that is not in the pool is ignored.
  void ReleasePasvPort(int32_t port);

 private:
  struct Entry {
    int32_t port;
    bool in_use;
  };

  std::mutex m_csPool;
  std::vector<Entry> m_Ports;
};

// The process-wide pool, created on first use and never destroyed.
PasvPortPool& GetPasvPortPool();

}  // namespace strova
