// The switches read from ServerInfo.ini and QCTestInfo.ini by the run
// sequence and used by the command server, the data side and the handlers.
// The service owns the one object and hands it to the command server, which
// hands it on. Every field is atomic: the service thread writes them (at
// start and on the hourly re-read) while the engine's threads read them.
#pragma once

#include <atomic>

namespace strova {

struct ServerSettings {
  // ServerInfo.ini [ServerInfo] Strova2DataServerType: 1 = classic data
  // connections, any other value = the data servers with session ids.
  std::atomic<int> strova2_data_server_type{0};
  // ServerInfo.ini [ServerInfo] UseStrova: 0 = logins are refused.
  std::atomic<int> use_strova{0};
  // QCTestInfo.ini [Strova2Info] QCTestStrova2Flag and QCTestStrova2ClientType:
  // the plain-mode pair. Both 0 until the end of the service initialisation.
  std::atomic<int> qc_test_strova2_flag{0};
  std::atomic<int> qc_test_strova2_client_type{0};
  // Service key "Data connection peer check": 0 lets a data connection come
  // from another address than its command connection, on both data paths.
  // Written once by the start, like data_idle_seconds below.
  std::atomic<int> data_peer_check{1};
  // CryptType of the suite's CD_Server as last read (1 or 0), which chooses
  // the welcome text: read at start and on the group version timer, not for
  // each connection, so that a greeting never waits for the database.
  std::atomic<int> crypt_type{0};
  // Service key "Data connection idle seconds": a data connection that moves
  // no byte for this long is closed (at least 1).
  std::atomic<int> data_idle_seconds{60};

  // Plain (test) mode: both values of the pair are exactly 1.
  bool IsPlainMode() const {
    return qc_test_strova2_flag.load(std::memory_order_relaxed) == 1 &&
           qc_test_strova2_client_type.load(std::memory_order_relaxed) == 1;
  }
  // Classic data connections (value 1); every other value selects the data
  // servers, so no value mixes the two modes.
  bool IsClassicDataMode() const {
    return strova2_data_server_type.load(std::memory_order_relaxed) == 1;
  }
  bool IsDataPeerChecked() const { return data_peer_check.load(std::memory_order_relaxed) != 0; }
  bool IsLoginAllowed() const { return use_strova.load(std::memory_order_relaxed) != 0; }
};

// Reads CryptType into settings->crypt_type with a database object of its
// own. A read that fails keeps the last good value (the query logs why).
void ReadCryptTypeSetting(ServerSettings* settings);

}  // namespace strova
