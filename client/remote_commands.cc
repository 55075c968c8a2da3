#include "client/remote_commands.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>

#include "client/exit_codes.h"
#include "client/size_text.h"

namespace strova {
namespace {

// Runs the listing; whether the transfer could be carried out.
bool RunListing(CClientSession* session, const std::string& path, TransferResult* result) {
  return path.empty() ? session->transfers().List("LIST", "", result)
                      : session->transfers().List("LTPN", path, result);
}

void PrintEntries(const std::vector<ListingEntry>& entries, ListStyle style) {
  if (style == ListStyle::kLong) {
    std::fputs(FormatLongListing(entries).c_str(), stdout);
    return;
  }
  for (const ListingEntry& e : entries) {
    std::printf("%s%s\n", e.name.c_str(), e.directory ? "/" : "");
  }
}

// The last component of a remote path and the folder before it ("a/b" ->
// "a/", "b"; "b" -> "", "b").
void SplitRemotePath(const std::string& path, std::string* folder, std::string* name) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  *folder = slash == std::string::npos ? "" : trimmed.substr(0, slash + 1);
  *name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Rename arguments travel in double quotes, so that leading or trailing
// blanks and quotes inside the name survive the server's trimming.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

int ListRemote(CClientSession* session, const std::string& path, ListStyle style) {
  TransferResult result;
  const bool ran = RunListing(session, path, &result);
  if (ran && result.closing.code == 550 && !path.empty()) {
    // LTPN lists folders only: a file is looked up in its folder's listing.
    ListingEntry entry;
    std::string line;
    if (FindRemoteEntry(session, path, &entry, &line) && !entry.directory) {
      if (style == ListStyle::kRaw) {
        std::printf("%s\n", line.c_str());
      } else {
        PrintEntries({entry}, style);
      }
      return kExitOk;
    }
  }
  if (int rc = session->TransferOutcome(ran, result); rc != kExitOk) return rc;
  if (style == ListStyle::kRaw) {
    for (const std::string& line : result.lines) std::printf("%s\n", line.c_str());
    return kExitOk;
  }
  std::vector<ListingEntry> entries;
  for (const std::string& line : result.lines) {
    ListingEntry entry;
    if (!ParseListingLine(line, !session->plain(), &entry)) {
      return ClientFail(kExitConnection, "unreadable listing line: " + line);
    }
    entries.push_back(entry);
  }
  PrintEntries(entries, style);
  return kExitOk;
}

bool ReadRemoteEntries(CClientSession* session, const std::string& path,
                       std::vector<ListingEntry>* out) {
  out->clear();
  TransferResult result;
  if (!RunListing(session, path, &result) || !result.succeeded()) return false;
  for (const std::string& line : result.lines) {
    ListingEntry entry;
    if (ParseListingLine(line, !session->plain(), &entry)) out->push_back(entry);
  }
  return true;
}

bool FindRemoteEntry(CClientSession* session, const std::string& path, ListingEntry* out,
                     std::string* line) {
  std::string folder;
  std::string name;
  SplitRemotePath(path, &folder, &name);
  if (name.empty() || name == "/" || name == "." || name == "..") return false;
  TransferResult result;
  if (!RunListing(session, folder, &result) || !result.succeeded()) return false;
  for (const std::string& text : result.lines) {
    ListingEntry entry;
    if (ParseListingLine(text, !session->plain(), &entry) &&
        strcasecmp(entry.name.c_str(), name.c_str()) == 0) {
      *out = entry;
      if (line != nullptr) *line = text;
      return true;
    }
  }
  return false;
}

int MakeRemoteDirectory(CClientSession* session, const std::string& path) {
  return session->Command("MKD " + path, 2);
}

int RemoveRemoteDirectory(CClientSession* session, const std::string& path) {
  return session->Command("RMD " + path, 2);
}

int RemoveRemoteFile(CClientSession* session, const std::string& path) {
  return session->Command("DELE " + path, 2);
}

int RemoveRemoteTree(CClientSession* session, const std::string& path) {
  return session->Command("DLD " + path, 2);
}

// RNFR names the source and RNTO completes the rename, so they must go in this order with nothing
// between. RNFR expects 3, FTP's class for "more to follow"; if it fails, RNTO is not sent.
int MoveRemote(CClientSession* session, const std::string& from, const std::string& to) {
  if (int rc = session->Command("RNFR " + Quoted(from), 3); rc != kExitOk) return rc;
  return session->Command("RNTO " + Quoted(to), 2);
}

// Takes the outermost quotes, so a quote inside the path survives: "/a"b" gives /a"b. A single
// quote mark makes last equal first and yields an empty path.
std::string QuotedPath(const std::string& reply) {
  const size_t first = reply.find('"');
  const size_t last = reply.rfind('"');
  if (first == std::string::npos || last <= first) return {};
  return reply.substr(first + 1, last - first - 1);
}

int PrintRemoteDirectory(CClientSession* session) {
  CommandReply reply;
  if (int rc = session->Command("PWD", 2, &reply); rc != kExitOk) return rc;
  std::printf("%s\n", QuotedPath(reply.text).c_str());
  return kExitOk;
}

int ChangeRemoteDirectory(CClientSession* session, const std::string& path) {
  return session->Command("CWD " + path, 2);
}

int ShowDiskSpace(CClientSession* session, bool bytes) {
  CommandReply reply;
  if (int rc = session->Command("DISK", 2, &reply); rc != kExitOk) return rc;
  // "250 Disk Size. (free, total)"
  int64_t free_bytes = 0;
  int64_t total_bytes = 0;
  // Scanning starts at the parenthesis, so the reply code in front is not taken for a size.
  const size_t open = reply.text.find('(');
  if (open == std::string::npos ||
      std::sscanf(reply.text.c_str() + open, "(%" SCNd64 ", %" SCNd64 ")", &free_bytes,
                  &total_bytes) != 2 ||
      free_bytes < 0 || total_bytes < 0) {
    // Negative values are refused too, as the casts to uint64_t below would turn them into huge
    // sizes.
    return ClientFail(kExitConnection, "unreadable DISK reply: " + reply.text);
  }
  if (bytes) {
    std::printf("%" PRId64 " %" PRId64 "\n", free_bytes, total_bytes);
    return kExitOk;
  }
  // Computed in double so that multiplying by 100 cannot overflow, then cut, not rounded: 999 free
  // of 1000 gives 99. A total of 0 gives 0 instead of a division by zero.
  const int percent =
      total_bytes > 0 ? static_cast<int>(100.0 * static_cast<double>(free_bytes) /
                                         static_cast<double>(total_bytes))
                      : 0;
  std::printf("%s free of %s (%d%% free)\n", HumanSize(static_cast<uint64_t>(free_bytes)).c_str(),
              HumanSize(static_cast<uint64_t>(total_bytes)).c_str(), percent);
  return kExitOk;
}

}  // namespace strova
