// CDataTransfer: the data side that the command server's handlers reach:
// classic data channels on the passive port pool, or the data servers, by
// the data mode in force. The classic channels run on event loops of their
// own, started with the first channel (the mode may change while the service
// runs).
#pragma once

#include <cstdint>
#include <mutex>

#include "ftp/data_side.h"
#include "net/loop_pool.h"

namespace strova {

class CDataServerManager;
class EventLoop;

class CDataTransfer : public CDataSide {
 public:
  // manager must outlive this.
  explicit CDataTransfer(CDataServerManager* manager) : m_pManager(manager) {}
  // Stops the channels' loops.
  ~CDataTransfer() override = default;

  // How many loops the classic channels share (at least one); before the
  // first channel.
  void SetChannelLoops(int32_t count);
  // Stops the channels' loops. Every channel has been deleted (the command
  // server has closed).
  void StopChannelLoops();

  std::unique_ptr<CDataPath> OpenDataPath(CLIENT_DATA* client) override;
  void WakeDataSession(SessionHold* hold, int32_t port) override;
  void EndDataSession(SessionHold* hold, int32_t port) override;

 private:
  // A classic channel on the next free passive port that opens, started on
  // its loop; null when no port is free.
  std::unique_ptr<CDataPath> OpenDataChannel(CLIENT_DATA* client);
  // The loop of the next channel, started with the first; null when none
  // can start.
  EventLoop* NextChannelLoop();

  CDataServerManager* const m_pManager;
  std::mutex m_csLoops;
  int32_t m_nLoopCount = 2;
  LoopPool m_ChannelLoops;
};

}  // namespace strova
