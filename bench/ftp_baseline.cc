/*
 * Drives an FTP server over one blocking command connection and adds up the CPU time of a process
 * tree from /proc. Connect comes first, then LogIn, then any number of transfers. Each transfer
 * opens a passive data connection, sends its command, moves the data, closes the data connection
 * and only then reads the final reply. Replies are matched to commands purely by order, so each
 * one has to be consumed before the next command; bytes received beyond a reply wait in m_pending.
 * Methods that fail return false and leave the reason in m_strError.
 */
#include "bench/ftp_baseline.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace strova::bench {
namespace {

// Block size of data connections in either direction.
constexpr size_t kBlockSize = 1 << 20;

// A blocking TCP connection whose sends and receives give up after
// timeout_ms; invalid on failure, with the reason in *error.
ScopedFd ConnectTo(const std::string& host, uint16_t port, int timeout_ms, std::string* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    *error = "not a dotted address: " + host;
    return ScopedFd();
  }
  ScopedFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A timeout
  // of 0 would mean no limit at all.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // The timeouts are set before connect because on Linux the send timeout also bounds the
  // connection attempt.
  if (!sock.valid() || setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
      connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = "connect to " + host + ":" + std::to_string(port) + ": " + strerror(errno);
    return ScopedFd();
  }
  return sock;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a connection closed by the
// peer into an error return, where SIGPIPE would end the program. On failure errno is left for the
// caller's message.
bool SendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// The port of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)".
bool ParsePasvPort(const std::string& text, uint16_t* port) {
  // The port is p1 * 256 + p2, so "(127,0,0,1,195,80)" gives 49920 + 80 = 50000. The limit of 255
  // keeps the sum within 16 bits, and port 0 is refused. The four address numbers must be present
  // but are not used.
  size_t open = text.find('(');
  unsigned h[4], p1, p2;
  if (open == std::string::npos ||
      sscanf(text.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3], &p1, &p2) != 6 ||
      p1 > 255 || p2 > 255) {
    return false;
  }
  *port = static_cast<uint16_t>(p1 * 256 + p2);
  return *port != 0;
}

}  // namespace

// Returns false so that callers can record the reason and leave in one statement.
bool CFtpBaselineClient::Fail(const std::string& what) {
  m_strError = what;
  return false;
}

bool CFtpBaselineClient::Connect(const std::string& host, uint16_t port) {
  m_strHost = host;
  // Bytes left from an earlier connection would otherwise be taken for the new server's welcome.
  m_pending.clear();
  m_command = ConnectTo(host, port, m_nTimeoutMs, &m_strError);
  if (!m_command.valid()) return false;
  int code = 0;
  std::string text;
  if (!ReadReply(&code, &text)) return false;
  if (code != 220) return Fail("welcome: " + text);
  return true;
}

bool CFtpBaselineClient::SendLine(const std::string& line) {
  const std::string wire = line + "\r\n";
  if (!SendAll(m_command.get(), wire.data(), wire.size())) {
    return Fail("sending " + line + ": " + strerror(errno));
  }
  return true;
}

// Takes lines from m_pending and receives more only when no complete line is there. A first line
// "211-Features" keeps it reading until a line starting "211 "; the caller then gets 211 and the
// first line only. A first line that does not start with a number gives code 0, which none of the
// checks on codes accepts.
bool CFtpBaselineClient::ReadReply(int* code, std::string* text) {
  std::string first;
  for (;;) {
    size_t end = m_pending.find("\r\n");
    if (end == std::string::npos) {
      char chunk[4096];
      ssize_t n = recv(m_command.get(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(n == 0 ? "the server closed the command connection" : strerror(errno));
      m_pending.append(chunk, static_cast<size_t>(n));
      continue;
    }
    std::string line = m_pending.substr(0, end);
    m_pending.erase(0, end + 2);
    if (first.empty()) {
      // Guarantees that line[3] exists, and that first is no longer empty once the opening line
      // has been stored.
      if (line.size() < 4) return Fail("short reply: " + line);
      first = line;
      if (line[3] != '-') break;
    } else if (line.size() >= 4 && line.compare(0, 3, first, 0, 3) == 0 && line[3] == ' ') {
      break;
    }
  }
  *code = atoi(first.substr(0, 3).c_str());
  *text = first;
  return true;
}

bool CFtpBaselineClient::Command(const std::string& line, int* code, std::string* text) {
  return SendLine(line) && ReadReply(code, text);
}

bool CFtpBaselineClient::LogIn(const std::string& user, const std::string& password) {
  int code = 0;
  std::string text;
  if (!Command("USER " + user, &code, &text)) return false;
  // A server may accept the user name alone and answer 230 at once. PASS overwrites code and text,
  // so the check below serves both cases.
  if (code == 331 && !Command("PASS " + password, &code, &text)) return false;
  if (code != 230) return Fail("login: " + text);
  // Binary type stops the server from converting line ends, which would change the byte counts.
  if (!Command("TYPE I", &code, &text)) return false;
  if (code != 200) return Fail("TYPE I: " + text);
  return true;
}

bool CFtpBaselineClient::OpenPassive(ScopedFd* data) {
  int code = 0;
  std::string text;
  if (!Command("PASV", &code, &text)) return false;
  uint16_t port = 0;
  if (code != 227 || !ParsePasvPort(text, &port)) return Fail("PASV: " + text);
  *data = ConnectTo(m_strHost, port, m_nTimeoutMs, &m_strError);
  // ConnectTo has already put its reason in m_strError, so Fail is not needed.
  return data->valid();
}

bool CFtpBaselineClient::StartTransfer(const std::string& line) {
  int code = 0;
  std::string text;
  if (!Command(line, &code, &text)) return false;
  // Takes any preliminary reply: 125 and 150 both give 1, while 550 gives 5 and fails with the
  // server's text.
  if (code / 100 != 1) return Fail(line + ": " + text);
  return true;
}

bool CFtpBaselineClient::FinishTransfer() {
  int code = 0;
  std::string text;
  if (!ReadReply(&code, &text)) return false;
  if (code / 100 != 2) return Fail("after the data: " + text);
  return true;
}

bool CFtpBaselineClient::Retrieve(const std::string& path, uint64_t* bytes) {
  *bytes = 0;
  ScopedFd data;
  if (!OpenPassive(&data) || !StartTransfer("RETR " + path)) return false;
  // Allocated with plain new because make_unique would zero the whole block first; the heap also
  // keeps 1 MiB off the stack.
  std::unique_ptr<char[]> block(new char[kBlockSize]);
  for (;;) {
    ssize_t n = recv(data.get(), block.get(), kBlockSize, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::string("receiving ") + path + ": " + strerror(errno));
    // End of file has no marker of its own here: the server closing the data connection is what
    // ends the data.
    if (n == 0) break;
    *bytes += static_cast<uint64_t>(n);
  }
  data.Close();
  return FinishTransfer();
}

bool CFtpBaselineClient::Store(const std::string& path, uint64_t size) {
  ScopedFd data;
  if (!OpenPassive(&data) || !StartTransfer("STOR " + path)) return false;
  std::unique_ptr<char[]> block(new char[kBlockSize]);
  // Byte values go 0, 31, 62 and so on modulo 256. The pattern repeats every 256 bytes, which
  // divides the block size, so it runs on unbroken from block to block.
  for (size_t i = 0; i < kBlockSize; ++i) block[i] = static_cast<char>(i * 31);
  uint64_t sent = 0;
  while (sent < size) {
    // The minimum is taken in 64 bits before narrowing. A size of 2.5 MiB goes out as 1, 1 and 0.5
    // MiB; a size of 0 skips the loop and sends an empty file.
    size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockSize, size - sent));
    if (!SendAll(data.get(), block.get(), n)) {
      return Fail(std::string("sending ") + path + ": " + strerror(errno));
    }
    sent += n;
  }
  // Closing tells the server that the file is complete. Waiting for the final reply first would
  // leave both sides waiting for each other.
  data.Close();
  return FinishTransfer();
}

bool CFtpBaselineClient::List(const std::string& path, size_t* lines) {
  *lines = 0;
  ScopedFd data;
  if (!OpenPassive(&data) || !StartTransfer(path.empty() ? "LIST" : "LIST " + path)) return false;
  std::unique_ptr<char[]> block(new char[kBlockSize]);
  for (;;) {
    ssize_t n = recv(data.get(), block.get(), kBlockSize, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::string("receiving the listing: ") + strerror(errno));
    if (n == 0) break;
    // Counting newline bytes works however the lines are split between receives; a last line
    // without a newline is not counted.
    for (ssize_t i = 0; i < n; ++i) *lines += block[i] == '\n';
  }
  data.Close();
  return FinishTransfer();
}

void CFtpBaselineClient::Quit() {
  int code = 0;
  std::string text;
  if (!m_command.valid() || !Command("QUIT", &code, &text)) return;
  char chunk[256];
  // Discards whatever still arrives until the server closes or a receive fails, for instance by
  // timing out.
  while (recv(m_command.get(), chunk, sizeof chunk, 0) > 0) {
  }
  m_command.Close();
}

namespace {

// The parent and the four CPU fields of /proc/PID/stat, in clock ticks.
bool ReadStat(const std::string& pid, long* parent, unsigned long long* ticks) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return false;
  // Fields after the parenthesised command name start with the state (field
  // 3); the parent is field 4, utime, stime, cutime and cstime 14 to 17.
  size_t paren = stat.rfind(')');
  // The search was from the right because a command name may itself contain spaces and
  // parentheses.
  if (paren == std::string::npos) return false;
  std::istringstream fields(stat.substr(paren + 1));
  std::string skip;
  fields >> skip >> *parent;
  // Skips fields 5 to 13, which leaves utime as the next one.
  for (int i = 0; i < 9; ++i) fields >> skip;
  unsigned long long times[4] = {};
  for (unsigned long long& t : times) {
    if (!(fields >> t)) return false;
  }
  *ticks = times[0] + times[1] + times[2] + times[3];
  return true;
}

}  // namespace

double TreeCpuMicros(pid_t pid) {
  long parent = 0;
  unsigned long long total = 0;
  if (!ReadStat(std::to_string(pid), &parent, &total)) return -1;
  std::map<long, std::vector<long>> children;
  std::map<long, unsigned long long> ticks;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return -1;
  while (dirent* entry = readdir(proc.get())) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    unsigned long long t = 0;
    // A process can exit between the directory read and this one; it is then left out and the scan
    // goes on.
    if (!ReadStat(entry->d_name, &parent, &t)) continue;
    const long id = atol(entry->d_name);
    children[parent].push_back(id);
    ticks[id] = t;
  }
  // Starts from the children because the ticks of pid itself are already in total.
  std::vector<long> pending = children[pid];
  while (!pending.empty()) {
    const long id = pending.back();
    pending.pop_back();
    total += ticks[id];
    // The reference stays valid although children[id] may insert an empty entry, as a map does not
    // move its elements.
    const std::vector<long>& below = children[id];
    pending.insert(pending.end(), below.begin(), below.end());
  }
  // Converts ticks to microseconds: at 100 ticks per second, 250 ticks are 2,500,000 us.
  return static_cast<double>(total) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace strova::bench
