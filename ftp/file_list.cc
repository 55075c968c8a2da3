#include "ftp/file_list.h"

#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "db/folder_authority.h"
#include "ftp/client_data.h"
#include "ftp/server_settings.h"
#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "platform/parallel_slices.h"
#include "platform/text.h"
#include "store/directory_manager.h"
#include "store/folder_permission.h"
#include "store/home_directory.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {

// Lines are formatted and encoded this many at a time; a listing of at least
// twice kLinesPerThread lines is made by up to kMaxListingThreads threads.
constexpr size_t kBatch = 64;
constexpr size_t kLinesPerThread = 1024;
constexpr size_t kMaxListingThreads = 4;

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
  // only in case keep one order by their bytes. The folded keys are made
  // once, and only positions move while sorting.
  std::vector<std::string> keys(all.size());
  std::vector<size_t> order;
  order.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (!IsListed(all[i])) continue;
    keys[i] = FoldCase(all[i].name);
    order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int by_key = keys[a].compare(keys[b]);
    return by_key != 0 ? by_key < 0 : all[a].name < all[b].name;
  });
  entries->reserve(order.size());
  for (size_t i : order) {
    entries->push_back(std::move(all[i]));
    if (entries->back().type == EntryType::kDirectory) entries->back().size = 0;
  }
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

namespace {

// A name with a line break or another control character in it would end the
// line early or garble the client's view.
bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Packs the bytes of one line (a token, or a plain text and CR LF) and a zero
// byte into *record; false, leaving it untouched, when they are missing or do
// not fit.
bool FillRecord(LINE_RECORD* record, std::string_view bytes) {
  if (bytes.empty() || bytes.size() + 1 > sizeof record->data) return false;
  std::memcpy(record->data, bytes.data(), bytes.size());
  record->data[bytes.size()] = '\0';
  record->sent = 0;
  record->length = static_cast<int32_t>(bytes.size()) + 1;
  return true;
}

// The plain-mode bytes of a line, or empty when it is not UTF-8.
std::string PlainBytes(const std::string& text) {
  return IsValidUtf8(text) ? text + "\r\n" : std::string();
}

}  // namespace

bool MakeLineRecord(LINE_RECORD* record, const std::string& text, bool encode) {
  if (text.empty()) return true;
  if (HasControlCharacter(text)) return false;
  if (!encode) return FillRecord(record, PlainBytes(text));
  CCipherProcess* cipher = CCipherProcess::GetInstance();
  return cipher != nullptr && FillRecord(record, cipher->EncodeText(text));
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

  // A folder's own rights come from the group map and the folder rows, so
  // they are looked up here, one at a time.
  std::vector<int32_t> rights(entries.size(), authority);
  std::vector<char> has_sub(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].type != EntryType::kDirectory) continue;
    const std::string sub = physical + "/" + entries[i].name;
    rights[i] = GetFolderAuthority(member, sub);
    has_sub[i] = rights[i] != AUTHORITY_NOACCESS && HasSubDirectory(sub) == 1;
  }

  // Lines are formatted and encoded a batch at a time (the cipher encodes a
  // batch's lines side by side), a large folder's in slices on several
  // threads, then queued in name order. From here on nothing can fail the
  // listing as a whole: a line that cannot be packed is skipped.
  const bool plain = client->settings().IsPlainMode();
  CCipherProcess* cipher = CCipherProcess::GetInstance();
  std::vector<std::string> packed(entries.size());
  RunInSlices(entries.size(), kLinesPerThread, kMaxListingThreads, [&](size_t begin, size_t end) {
    std::vector<std::string> lines;
    std::vector<std::string> tokens;
    try {
      for (size_t first = begin; first < end; first += kBatch) {
        const size_t last = std::min(end, first + kBatch);
        lines.clear();
        for (size_t i = first; i < last; ++i) {
          lines.push_back(FormatListLine(entries[i], rights[i], has_sub[i], plain));
        }
        tokens.assign(lines.size(), std::string());
        if (!plain && cipher != nullptr) cipher->EncodeTexts(lines, &tokens);
        for (size_t k = 0; k < lines.size(); ++k) {
          if (HasControlCharacter(lines[k])) continue;
          packed[first + k] = plain ? PlainBytes(lines[k]) : std::move(tokens[k]);
        }
      }
    } catch (const std::bad_alloc&) {
      // The rest of this slice stays unpacked and is skipped below.
    }
  });
  LINE_RECORD record;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!FillRecord(&record, packed[i])) {
      WriteServiceLog(kLogListingEntrySkipped, "CCommandServer::BuildFileList",
                      LogText(entries[i].name).c_str());
      continue;
    }
    client->AddLine(record);
  }
  if (!plain) {
    if (MakeLineRecord(&record, kListEnd, true)) {
      client->AddLine(record);
    } else {
      WriteServiceLog(kLogListingLineNotPacked, "CCommandServer::BuildFileList", kListEnd);
    }
  }
  return kPathUsable;
}

}  // namespace strova
