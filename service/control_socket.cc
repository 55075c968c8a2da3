/*
 * Answers an administrator's one-line requests over a Unix socket and runs them against the live
 * connections of the command server. Start prepares the socket and a wake pipe, then launches a
 * thread; Serve waits there on both and passes each accepted connection to ServeOne, which checks
 * the peer, reads one line and sends back what Answer returns. Requests run one after another on
 * that thread, and Stop wakes it through the pipe before the socket is closed.
 */
#include "service/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "ftp/command_server.h"
#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {
namespace {

// A request longer than this is refused; a client that sends nothing within
// the receive timeout is dropped, so that it cannot hold the thread.
constexpr size_t kMaxRequest = 512;
constexpr int kReceiveTimeoutSeconds = 2;

// Nine digits at most, so that std::stoi in KickAnswer cannot overflow: 999999999 still fits an
// int32_t. A longer run of digits is false and is therefore looked up as a member id.
bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void SendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // send may take only a part, so the loop goes on from done. MSG_NOSIGNAL turns a client that
    // has hung up into an error return instead of a SIGPIPE.
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// "RETR" or "STOR" (or "-"), the position, the size (0 when unknown) and
// the rate in bytes a second since the transfer started.
std::string TransferFields(const CLIENT_DATA::TransferView& view, std::chrono::steady_clock::time_point now) {
  if (view.mode == 0) return "-\t0\t0\t0";
  const double seconds = std::chrono::duration<double>(now - view.started).count();
  // Only bytes past the starting position count as speed: start 1000 and done 5000 after 2 s give
  // 4000 moved and a rate of 2000. A position at or below the start gives 0 instead of an unsigned
  // wrap.
  const uint64_t moved = view.done > view.start ? view.done - view.start : 0;
  const uint64_t rate = seconds > 0 ? static_cast<uint64_t>(static_cast<double>(moved) / seconds) : 0;
  return std::string(view.mode == TRANSFERMODE_SEND ? "RETR" : "STOR") + "\t" + std::to_string(view.done) + "\t" +
         std::to_string(view.total) + "\t" + std::to_string(rate);
}

std::string WhoAnswer(CCommandServer* server) {
  std::string out;
  const auto steady_now = std::chrono::steady_clock::now();
  const auto system_now = std::chrono::system_clock::now();
  for (int32_t slot = 0; slot < server->max_clients(); ++slot) {
    CLIENT_DATA* client = server->FindClient(slot);
    if (client == nullptr) continue;
    std::string peer;
    std::chrono::steady_clock::time_point accepted;
    client->PeerOf(&peer, &accepted);
    const bool logged_in = client->m_nState.load() == kClientLoggedIn;
    const std::string member = logged_in ? client->LogUserId() : "-";
    // The accept time is on the steady clock, which has no calendar date, so the connection's age
    // is taken off the system time: accepted 90 s ago at epoch second 1000 shows 910.
    const auto since = system_now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                        steady_now - accepted);
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count();
    out += std::to_string(slot) + "\t" + member + "\t" + peer + "\t" + std::to_string(seconds) + "\t" +
           EscapeLogText(client->ShownDirectory()) + "\t" + TransferFields(client->ShownTransfer(), steady_now) +
           "\n";
  }
  return out + "\n";
}

// Closes client's connection the way the engine closes one, with its log line.
bool Kick(CCommandServer* server, CLIENT_DATA* client) {
  // The connection first: if another one takes the slot after this, the
  // close refuses, so the peer logged is always the one closed.
  const uint64_t connection = client->connection();
  std::string peer;
  std::chrono::steady_clock::time_point accepted;
  client->PeerOf(&peer, &accepted);
  const int32_t slot = client->m_nIndex.load();
  if (!server->CloseConnection(client, connection)) return false;
  WriteServiceLog(kLogKicked, "ControlSocket::Kick", slot, peer.c_str());
  return true;
}

std::string KickAnswer(CCommandServer* server, const std::string& target) {
  if (target.empty()) return "ERR no slot or member id given\n";
  if (AllDigits(target)) {
    const int32_t slot = std::stoi(target);
    CLIENT_DATA* client = slot < server->max_clients() ? server->FindClient(slot) : nullptr;
    if (client == nullptr || !Kick(server, client)) return "ERR no connection in slot " + target + "\n";
    return "OK 1\n";
  }
  // A member may hold several connections, so the walk goes on after a match. Only successful
  // closes count: of three matches with one already gone, the answer is OK 2.
  int kicked = 0;
  for (int32_t slot = 0; slot < server->max_clients(); ++slot) {
    CLIENT_DATA* client = server->FindClient(slot);
    if (client == nullptr || client->m_nState.load() != kClientLoggedIn || client->UserId() != target) continue;
    if (Kick(server, client)) ++kicked;
  }
  if (kicked == 0) return "ERR member " + target + " is not connected\n";
  return "OK " + std::to_string(kicked) + "\n";
}

}  // namespace

std::string ControlSocket::Answer(CCommandServer* server, const std::string& request) {
  if (request == "WHO") return WhoAnswer(server);
  if (request.rfind("KICK ", 0) == 0) return KickAnswer(server, request.substr(5));
  return "ERR unknown request\n";
}

bool ControlSocket::Start(const std::string& path, CCommandServer* server, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, because the terminating zero must fit into sun_path.
  if (path.size() >= sizeof(address.sun_path)) {
    *error = path + ": path too long for a socket";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ScopedFd listen_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listen_fd.get() < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // A socket file left by a service that did not stop is stale: this
  // instance's service is the only one to serve it.
  struct stat st;
  // lstat does not follow a symbolic link, and anything but a socket is left in place, which makes
  // the bind below fail.
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  // Created 0600 from the start: no moment in which others may connect.
  const mode_t old_mask = umask(0177);
  const int bound = bind(listen_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  // The umask belongs to the whole process, so it is put back at once, whether or not bind
  // succeeded.
  umask(old_mask);
  if (bound != 0 || listen(listen_fd.get(), 8) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    *error = path + ": " + std::strerror(errno);
    unlink(path.c_str());
    return false;
  }
  // The members are set before the thread starts, since Serve reads them without a lock.
  m_WakeRead.Reset(wake[0]);
  m_WakeWrite.Reset(wake[1]);
  m_strPath = path;
  m_pServer = server;
  m_Listen = std::move(listen_fd);
  m_Thread = std::thread([this] { Serve(); });
  return true;
}

void ControlSocket::Stop() {
  // Not joinable means never started or already stopped, which makes a second call harmless.
  if (!m_Thread.joinable()) return;
  const char byte = 0;
  while (write(m_WakeWrite.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  // The join comes before the descriptor is closed, so that Serve cannot poll a number that is
  // closed or in use for something else.
  m_Thread.join();
  m_Listen.Reset();
  unlink(m_strPath.c_str());
}

void ControlSocket::Serve() {
  for (;;) {
    pollfd fds[2] = {{m_Listen.get(), POLLIN, 0}, {m_WakeRead.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listening socket, so a stop wins over a client that is waiting at the
    // same moment.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    ScopedFd client(accept4(m_Listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() >= 0) ServeOne(client.get());
  }
}

void ControlSocket::ServeOne(int fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  // The kernel supplies the peer's uid, so the client cannot choose it. A failed lookup counts as
  // a refusal.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || (peer.uid != 0 && peer.uid != getuid())) {
    SendAll(fd, "ERR not allowed\n");
    return;
  }
  timeval timeout{kReceiveTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::string request;
  char buffer[256];
  // A line may arrive in pieces: "KICK 1" and then "2" with the newline make slot 12. A client
  // that closes or times out before the newline gets no answer.
  while (request.find('\n') == std::string::npos) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
    // Checked after each append, so the text never grows past 512 + 256 = 768 bytes. Bytes after
    // the newline count as well.
    if (request.size() > kMaxRequest) {
      SendAll(fd, "ERR request too long\n");
      return;
    }
  }
  request.resize(request.find('\n'));
  if (!request.empty() && request.back() == '\r') request.pop_back();
  SendAll(fd, Answer(m_pServer, request));
}

}  // namespace strova
