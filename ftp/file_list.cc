#include "ftp/file_list.h"

#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "db/folder_authority.h"
#include "ftp/client_data.h"
#include "ftp/server_settings.h"
#include "log/log_text.h"
#include "log/service_log.h"
#include "platform/text.h"
#include "store/directory_manager.h"
#include "store/folder_permission.h"
#include "store/home_directory.h"
#include "transfer/crypto/cipher_process.h"

namespace strova {
namespace {

// Entries with this text in their name are the service's own and never listed.
constexpr char kHiddenNameMark[] = "{#STROVA}";

// The month names of the listing, the same in every locale.
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsListed(const FileEntry& entry) {
  if (entry.hidden || entry.system) return false;
  return entry.name.find(kHiddenNameMark) == std::string::npos;
}

const char* PermissionText(int32_t authority) {
  switch (authority) {
    case AUTHORITY_NOACCESS:
      return "---------";
    case AUTHORITY_WRITE:
      return "rw-------";
    case AUTHORITY_DELETE:
      return "rwx------";
    default:
      return "r--------";
  }
}

std::string DatePart(int64_t mtime, bool plain) {
  time_t when = static_cast<time_t>(mtime);
  struct tm local = {};
  if (localtime_r(&when, &local) == nullptr) {
    when = 0;
    localtime_r(&when, &local);
  }
  const char* month = kMonthNames[std::clamp(local.tm_mon, 0, 11)];
  char text[64];
  if (plain) {
    snprintf(text, sizeof text, " %s %02d  %04d ", month, local.tm_mday, local.tm_year + 1900);
  } else {
    snprintf(text, sizeof text, " %s %02d %04d %02d:%02d ", month, local.tm_mday,
             local.tm_year + 1900, local.tm_hour, local.tm_min);
  }
  return text;
}

}  // namespace

int GetFileList(const std::string& physical, std::vector<FileEntry>* entries) {
  entries->clear();
  std::vector<FileEntry> all;
  if (GetHomeFileSystem()->ListDirectory(physical, &all) != kFsSuccess) return 0;
  // The order a case-insensitive tree shows its names in; names that differ
  // only in case keep one order by their bytes.
  std::vector<std::pair<std::string, FileEntry>> keyed;
  for (FileEntry& entry : all) {
    if (!IsListed(entry)) continue;
    if (entry.type == EntryType::kDirectory) entry.size = 0;
    std::string key = FoldCase(entry.name);
    keyed.emplace_back(std::move(key), std::move(entry));
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.name < b.second.name;
  });
  entries->reserve(keyed.size());
  for (auto& item : keyed) entries->push_back(std::move(item.second));
  return 1;
}

int HasSubDirectory(const std::string& physical) {
  std::vector<FileEntry> all;
  if (GetHomeFileSystem()->ListDirectory(physical, &all) != kFsSuccess) return 0;
  for (const FileEntry& entry : all) {
    if (entry.type == EntryType::kDirectory && !entry.hidden && !entry.system) return 1;
  }
  return 0;
}

std::string FormatListLine(const FileEntry& entry, int32_t authority, bool has_sub, bool plain) {
  const bool is_dir = entry.type == EntryType::kDirectory;
  const bool shows_sub = is_dir && has_sub && authority != AUTHORITY_NOACCESS;
  char size[32];
  snprintf(size, sizeof size, "% 14" PRId64,
           is_dir ? int64_t{0} : static_cast<int64_t>(entry.size));
  std::string line = is_dir ? "d" : "-";
  line += PermissionText(authority);
  line += shows_sub ? " s" : " n";
  line += " 1 ftp ftp ";
  line += size;
  line += DatePart(entry.mtime, plain);
  line += entry.name;
  return line;
}

bool MakeLineRecord(LINE_RECORD* record, const std::string& text, bool encode) {
  if (text.empty()) return true;
  if (!IsValidUtf8(text)) return false;
  // One line: a name with a line break or another control character in it
  // would end the line early or garble the client's view.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  std::string bytes;
  if (encode) {
    CCipherProcess* cipher = CCipherProcess::GetInstance();
    if (cipher != nullptr) bytes = cipher->EncodeText(text);
    if (bytes.empty()) return false;
  } else {
    bytes = text + "\r\n";
  }
  if (bytes.size() + 1 > sizeof record->data) return false;
  std::memcpy(record->data, bytes.data(), bytes.size());
  record->data[bytes.size()] = '\0';
  record->sent = 0;
  record->length = static_cast<int32_t>(bytes.size()) + 1;
  return true;
}

int BuildFileList(CDirectoryManager* manager, CLIENT_DATA* client, const std::string& path) {
  const std::string dir = path.empty() ? manager->GetCurrentDirOnDisk() : path;
  const int32_t member = client->m_nMemberKey.load();
  std::string physical;
  int32_t authority = AUTHORITY_READ;
  int result = manager->CheckDirPath(member, dir, true, &physical, true, &authority);
  if (result != kPathUsable) return result;

  std::vector<FileEntry> entries;
  if (GetFileList(physical, &entries) == 0) return kPathDirNotFound;

  // Each line is queued as soon as it is packed: from here on nothing can
  // fail the listing as a whole (a line that cannot be packed is skipped),
  // and one record serves every line.
  const bool plain = GetServerSettings().IsPlainMode();
  LINE_RECORD record;
  for (const FileEntry& entry : entries) {
    int32_t own = authority;
    bool has_sub = false;
    if (entry.type == EntryType::kDirectory) {
      const std::string sub = physical + "/" + entry.name;
      own = GetFolderAuthority(member, sub);
      has_sub = own != AUTHORITY_NOACCESS && HasSubDirectory(sub) == 1;
    }
    record.length = 0;
    if (!MakeLineRecord(&record, FormatListLine(entry, own, has_sub, plain), !plain)) {
      WriteServiceLog("[ERROR] (%s) Listing line cannot be packed, entry skipped: %s",
                      "CCommandServer::BuildFileList", LogText(entry.name).c_str());
      continue;
    }
    if (record.length > 0) client->AddLine(record);
  }
  if (!plain) {
    if (MakeLineRecord(&record, kListEnd, true)) {
      client->AddLine(record);
    } else {
      WriteServiceLog("[ERROR] (%s) Listing line cannot be packed: %s",
                      "CCommandServer::BuildFileList", kListEnd);
    }
  }
  return kPathUsable;
}

}  // namespace strova
