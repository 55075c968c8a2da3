// FuzzServer: the command server of the fuzz targets in this process, on
// loopback, with two data servers (data-server mode) over a FuzzTree, and one
// session of member 7 at a time, logged in, spoken to through a TestPeer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ftp/server_settings.h"
#include "fuzz/fuzz_tree.h"
#include "tests/ftp/test_peer.h"

namespace strova {

class CCommandServer;
class CDataServerManager;
class CDataTransfer;

class FuzzServer {
 public:
  // plain: the plain-text test mode, else the encoded mode.
  explicit FuzzServer(bool plain);
  ~FuzzServer();

  FuzzTree& tree() { return m_Tree; }
  bool plain() const { return m_bPlain; }

  // Ends the current session, if any, waits until the server has let it go,
  // then opens a fresh one and logs it in.
  void NewSession();
  TestPeer* command() { return m_pCommand.get(); }

  // Sends one command line (encoded in encoded mode).
  void Send(const std::string& line);
  // The next reply of the command connection without its line end; aborts
  // when none comes in time, false when the connection ended.
  bool Reply(std::string* text);
  // Send, then Reply; aborts when the connection ended.
  std::string Ask(const std::string& line);

  // PASV: the data server's port and the session id.
  void Pasv(uint16_t* port, std::string* id);
  // The first message of a data session: the id's token, framed.
  static std::string IdMessage(const std::string& id);

 private:
  FuzzTree m_Tree;
  const bool m_bPlain;
  ServerSettings m_Settings;
  std::unique_ptr<CCommandServer> m_pServer;
  std::unique_ptr<CDataServerManager> m_pManager;
  std::unique_ptr<CDataTransfer> m_pTransfer;
  std::unique_ptr<TestPeer> m_pCommand;
};

}  // namespace strova
