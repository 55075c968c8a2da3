// `strova2-admin who` and `kick SLOT|MEMBER`: the connections of the running
// service, asked over its control socket in the instance directory.
#include <CLI/CLI.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin_command.h"
#include "platform/instance.h"
#include "platform/scoped_fd.h"

namespace strova {
namespace {

constexpr char kControlSocketName[] = "control.sock";

// Sends request to the service and returns its whole answer; false, with a
// message printed, when no service answers.
bool AskService(const std::string& request, std::string* answer) {
  const std::string path = InstancePath(kControlSocketName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    std::fprintf(stderr, "strova2-admin: %s: path too long for a socket\n", path.c_str());
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    std::fprintf(stderr, "strova2-admin: the service is not running (%s: %s)\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  const std::string line = request + "\n";
  if (send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "strova2-admin: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(fd.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "strova2-admin: %s: %s\n", path.c_str(), std::strerror(errno));
      return false;
    }
    if (n == 0) return true;
    answer->append(buffer, static_cast<size_t>(n));
  }
}

std::string LocalTime(long long seconds) {
  const time_t when = static_cast<time_t>(seconds);
  tm local;
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// 12.0 MiB, in binary units (rates as well: 3.1 MiB/s).
std::string Size(uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof(text), "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof(text), "%.1f %s", value, units[unit]);
  }
  return text;
}

// The transfer fields of a WHO line (kind, position, size, rate) as a column.
std::string TransferColumn(const std::vector<std::string>& fields) {
  if (fields.size() < 9 || fields[5] == "-") return "-";
  const uint64_t done = std::strtoull(fields[6].c_str(), nullptr, 10);
  const uint64_t total = std::strtoull(fields[7].c_str(), nullptr, 10);
  const uint64_t rate = std::strtoull(fields[8].c_str(), nullptr, 10);
  const std::string of = total >= done && total > 0 ? " of " + Size(total) : "";
  return fields[5] + " " + Size(done) + of + ", " + Size(rate) + "/s";
}

int RunWho() {
  std::string answer;
  if (!AskService("WHO", &answer)) return 1;
  if (answer.rfind("ERR ", 0) == 0) {
    std::fprintf(stderr, "strova2-admin: %s", answer.c_str() + 4);
    return 1;
  }
  std::vector<std::vector<std::string>> rows = {{"SLOT", "MEMBER", "PEER", "SINCE", "DIRECTORY", "TRANSFER"}};
  std::istringstream lines(answer);
  std::string line;
  while (std::getline(lines, line) && !line.empty()) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    if (fields.size() < 5) continue;
    fields[3] = LocalTime(std::atoll(fields[3].c_str()));
    const std::string transfer = TransferColumn(fields);
    fields.resize(6);
    fields[5] = transfer;
    rows.push_back(fields);
  }
  std::vector<size_t> widths(6, 0);
  for (const auto& row : rows) {
    for (size_t i = 0; i < 6; ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < 5; ++i) line += row[i] + std::string(widths[i] - row[i].size() + 2, ' ');
    std::printf("%s%s\n", line.c_str(), row[5].c_str());
  }
  return 0;
}

int RunKick(const std::string& target) {
  std::string answer;
  if (!AskService("KICK " + target, &answer)) return 1;
  if (answer.rfind("OK ", 0) != 0) {
    std::fprintf(stderr, "strova2-admin: %s", answer.rfind("ERR ", 0) == 0 ? answer.c_str() + 4 : answer.c_str());
    return 1;
  }
  std::printf("%s connection(s) closed\n", answer.substr(3, answer.find('\n') - 3).c_str());
  return 0;
}

}  // namespace

void AddWhoCommand(CLI::App* app, AdminAction* action) {
  CLI::App* who = app->add_subcommand("who", "List the connections of the running service");
  who->callback([action] { *action = [] { return RunWho(); }; });
  auto target = std::make_shared<std::string>();
  CLI::App* kick = app->add_subcommand("kick", "End a connection of the running service, by slot or member id");
  kick->add_option("SLOT|MEMBER", *target, "A slot number or a member id")->required();
  kick->callback([target, action] { *action = [target] { return RunKick(*target); }; });
}

}  // namespace strova
