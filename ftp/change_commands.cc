// The commands that change the shared tree: DELE deletes a file, MKD makes a
// directory (with its missing levels), RMD removes an empty directory, DLD a
// directory with everything below it, and RNFR names what RNTO then renames
// or moves. Folders carry their authorities in folder rows keyed by their
// path, so removing or moving a folder removes or rewrites its rows together
// with the disk change, or neither (store/folder_rows.h). The home directory
// itself is never removed, renamed or moved, however a path reaches it.
#include <set>
#include <string>
#include <vector>

#include "db/folder_authority.h"
#include "ftp/client_data.h"
#include "ftp/command_audit.h"
#include "ftp/command_handlers.h"
#include "ftp/command_server.h"
#include "ftp/strip_quotes.h"
#include "log/log_text.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "platform/file_system.h"
#include "store/directory_manager.h"
#include "store/directory_tree.h"
#include "store/folder_permission.h"
#include "store/folder_rows.h"
#include "store/home_directory.h"
#include "store/path_forms.h"
#include "store/pending_uploads.h"
#include "store/transfer_files.h"

namespace strova {
namespace {

// Answers the command with a fixed reply, which its audit line notes.
void Reply(CLIENT_DATA* client, CCommandServer* server, const char* text) {
  NoteAuditReply(client, ReplyCodeOf(text));
  server->SendReply(client, server->FormatReply("%s", text));
}

bool MayWrite(int32_t authority) {
  return authority == AUTHORITY_WRITE || authority == AUTHORITY_DELETE;
}

// The physical path names the home directory itself (".." at the root and
// "/." resolve to it).
bool IsHomeRoot(const std::string& physical) {
  return VirtualPathOf(GetHomeDirectoryText(), physical) == "/";
}

// "D" on the directory and on the folder that holds it: what removing or
// moving a directory needs, besides the rows below it. *unread is set when
// the holder's rows could not be read.
bool MayRemoveDirectory(int32_t member_key, int32_t authority, const std::string& physical,
                        bool* unread) {
  return authority == AUTHORITY_DELETE &&
         GetParentFolderAuthority(member_key, physical, unread) == AUTHORITY_DELETE;
}

// What removing or moving the directory at `physical` with everything below
// it needs: not the home directory, "D" on it and on the folder that holds it,
// and "D" on every folder row below it. The refusal's reply, or null.
const char* TreeChangeRefusal(int32_t member_key, int32_t authority, const std::string& physical) {
  bool unread = false;
  if (IsHomeRoot(physical) || !MayRemoveDirectory(member_key, authority, physical, &unread)) {
    return unread ? kRowsUnreadReply : "550 Permission denied. (4)";
  }
  if (CheckSubFolderAuthority(member_key, physical, {AUTHORITY_DELETE}, &unread) == 0) {
    return unread ? kRowsUnreadReply : "550 Sub Directory Permission denied. (25)";
  }
  return nullptr;
}

// The levels of a physical directory path that do not exist yet, top first
// (the path itself last); just the path when every level above it exists.
// A level exists only below one that exists, so the first missing one is
// found by halving: a deep path costs a few look-ups from the root, not one
// per level.
std::vector<std::string> MissingLevels(const std::string& physical) {
  const std::string& home = GetHomeDirectoryText();
  std::vector<size_t> ends;  // where each level below the home directory ends
  if (physical.size() > home.size() && physical.compare(0, home.size(), home) == 0) {
    for (size_t slash = physical.find('/', home.size() + 1); slash != std::string::npos;
         slash = physical.find('/', slash + 1)) {
      ends.push_back(slash);
    }
  }
  ends.push_back(physical.size());
  FileSystem* fs = GetHomeFileSystem();
  FileEntry entry;
  size_t existing = 0;  // levels known to exist
  size_t unknown = ends.size() - 1;  // the last level is missing: MKD found it so
  while (existing < unknown) {
    const size_t middle = existing + (unknown - existing) / 2;
    if (fs->GetEntry(physical.substr(0, ends[middle]), &entry) == kFsSuccess) {
      existing = middle + 1;
    } else {
      unknown = middle;
    }
  }
  std::vector<std::string> levels;
  for (size_t i = existing; i < ends.size(); ++i) levels.push_back(physical.substr(0, ends[i]));
  return levels;
}

// The client's path with separators normalised and no trailing "/", as the
// path checks read it.
std::string NormalisedPath(const std::string& path) {
  std::string out = NormaliseSlashes(path);
  TrimTrailingSlashes(&out);
  return out;
}

// The last name of a client path, as the path checks read it.
std::string LastName(const std::string& path) {
  std::string normalised = NormalisedPath(path);
  return normalised.substr(normalised.rfind('/') + 1);
}

// When `resolved` (the destination as the path checks found it on disk) is
// the source itself and the client spelled its last name in another case, the
// destination with the client's spelling, which renames the entry to it;
// empty otherwise.
std::string CaseChangeTarget(const std::string& source, const std::string& resolved,
                             const std::string& client_name) {
  if (resolved != source || client_name.empty()) return std::string();
  const size_t slash = source.rfind('/');
  const std::string on_disk = source.substr(slash + 1);
  if (client_name == on_disk || FoldCase(client_name) != FoldCase(on_disk)) return std::string();
  return source.substr(0, slash + 1) + client_name;
}

void RenameFile(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  CDirectoryManager* manager = client->directory_manager();
  const int32_t member_key = client->m_nMemberKey;
  // The destination folder, split off the path as the file check splits it,
  // so that the folder whose rights count is the folder the file lands in.
  const std::string path = NormalisedPath(argument);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? manager->GetCurrentDirOnDisk()
                             : slash == 0                ? std::string("/")
                                                         : path.substr(0, slash);
  std::string folder_physical;
  int32_t folder_authority = AUTHORITY_NOACCESS;
  int result = manager->CheckDirPath(member_key, folder, true, &folder_physical, true,
                                     &folder_authority);
  if (result == kPathUnread) {
    Reply(client, server, kRowsUnreadReply);
    return;
  }
  if (result != kPathUsable || !MayWrite(folder_authority)) {
    Reply(client, server, "550 Permission denied. (4)");
    return;
  }
  std::string destination;
  result = manager->CheckFilePath(member_key, argument, false, nullptr, &destination);
  if (result == kPathFileNotFound) {
    Reply(client, server, "550 File exists. (20)");
    return;
  }
  if (result == kPathUnread) {
    Reply(client, server, kRowsUnreadReply);
    return;
  }
  if (result == kPathNoAccess) {
    Reply(client, server, "550 Permission denied. (4)");
    return;
  }
  FileSystem* fs = GetHomeFileSystem();
  FileEntry entry;
  if (fs->GetEntry(destination, &entry) == kFsSuccess) {
    std::string target = CaseChangeTarget(client->m_strRenameFrom, destination, LastName(argument));
    if (target.empty() && entry.type != EntryType::kDirectory) {
      Reply(client, server, "550 File exists. (20)");
      return;
    }
    if (!target.empty()) destination = target;
  }
  if (IsTransferFileBusy(destination) ||
      fs->Rename(client->m_strRenameFrom, destination) != kFsSuccess) {
    Reply(client, server, "450 Internal error renaming the file. (18)");
    return;
  }
  Reply(client, server, "250 File renamed successfully.");
}

void RenameDirectory(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  CDirectoryManager* manager = client->directory_manager();
  const int32_t member_key = client->m_nMemberKey;
  std::string destination;
  int result = manager->CheckDirPath(member_key, argument, false, &destination, true, nullptr);
  if (result == kPathUnread) {
    Reply(client, server, kRowsUnreadReply);
    return;
  }
  if (result == kPathUsable || result == kPathNoAccess) {
    std::string target = result == kPathUsable
                             ? CaseChangeTarget(client->m_strRenameFrom, destination,
                                                TrimNameDots(LastName(argument)))
                             : std::string();
    if (target.empty()) {
      Reply(client, server, "550 File exists. (20)");
      return;
    }
    destination = target;
  }
  bool unread = false;
  if (!MayWrite(GetParentFolderAuthority(member_key, destination, &unread))) {
    Reply(client, server, unread ? kRowsUnreadReply : "550 Permission denied. (4)");
    return;
  }
  if (IsTransferFileBusy(destination) || !MoveFolder(client->m_strRenameFrom, destination)) {
    Reply(client, server, "450 Internal error renaming the file. (18)");
    return;
  }
  PendingUploads::Global().MoveFolder(client->m_strRenameFrom, destination);
  Reply(client, server, "250 file renamed successfully.");
}

}  // namespace

void processDELE(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  if (!server->RequireLogin(client)) return;
  CDirectoryManager* manager = client->directory_manager();
  std::string physical;
  int32_t authority = AUTHORITY_NOACCESS;
  int result = manager->CheckFilePath(client->m_nMemberKey, argument, true, &authority, &physical);
  if (result == kPathFileNotFound) {
    Reply(client, server, "550 File not found. (8)");
    return;
  }
  if (result == kPathUnread) {
    Reply(client, server, kRowsUnreadReply);
    return;
  }
  if (result == kPathNoAccess || authority != AUTHORITY_DELETE) {
    Reply(client, server, "550 Permission denied. (4)");
    return;
  }
  std::string virtual_path;
  manager->GetVirtualPath(physical, &virtual_path);
  if (IsTransferFileBusy(physical) || GetHomeFileSystem()->DeleteFile(physical) != kFsSuccess) {
    NoteAuditReply(client, 450);
    server->SendReply(client, server->FormatReply("450 Internal error deleting the file: \"%s\". (13)",
                                                  virtual_path.c_str()));
    return;
  }
  NoteAuditReply(client, 250);
  server->SendReply(client, server->FormatReply("250 File \"%s\" was deleted successfully.",
                                                virtual_path.c_str()));
  WriteServiceLog(kLogDelete, client->LogUserId().c_str(),
                  LogText(StripHomeDirectory(GetHomeDirectoryText(), physical)).c_str());
}

void processMKD(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  if (!server->RequireLogin(client)) return;
  const int32_t member_key = client->m_nMemberKey;
  std::string physical;
  int result = client->directory_manager()->CheckDirPath(member_key, argument, false, &physical,
                                                         true, nullptr);
  if (result == kPathUnread) {
    Reply(client, server, kRowsUnreadReply);
    return;
  }
  if (result == kPathUsable || result == kPathNoAccess) {
    Reply(client, server, "550 Directory already exists. (12)");
    return;
  }
  const std::vector<std::string> missing = MissingLevels(physical);
  if (missing.size() > server->max_new_directory_levels()) {
    WriteServiceLog(kLogTooManyNewLevels, "CCommandServer::processMKD", client->LogUserId().c_str(),
                    missing.size(), server->max_new_directory_levels());
    Reply(client, server, "550 Can't create directory. Permission denied. (4)");
    return;
  }
  // Every level that will be made appears in a folder that must allow it:
  // the folder holding the new directory and the ones above it, up to the
  // existing folder that holds the first new level.
  const std::string holder = physical.substr(0, physical.rfind('/'));
  bool unread = false;
  const std::vector<int32_t> authorities =
      GetFolderAuthoritiesUpward(member_key, holder, missing.size(), &unread);
  if (unread) {
    Reply(client, server, kRowsUnreadReply);
    return;
  }
  for (int32_t authority : authorities) {
    if (!MayWrite(authority)) {
      Reply(client, server, "550 Can't create directory. Permission denied. (4)");
      return;
    }
  }
  // Only the missing levels are made: each creation looks its path up from
  // the root.
  int made = kFsSuccess;
  for (const std::string& level : missing) made = GetHomeFileSystem()->CreateDirectory(level);
  if (made != kFsSuccess) {
    Reply(client, server, "450 Internal error creating the directory. (11)");
    return;
  }
  Reply(client, server, "250 Directory created successfully.");
}

void processRMD(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  if (!server->RequireLogin(client)) return;
  const int32_t member_key = client->m_nMemberKey;
  std::string physical;
  int32_t authority = AUTHORITY_NOACCESS;
  int result = client->directory_manager()->CheckDirPath(member_key, argument, false, &physical,
                                                         true, &authority);
  if (result == kPathDirNotFound) {
    Reply(client, server, "550 File not found. (8)");
    return;
  }
  if (result == kPathUnread) {
    Reply(client, server, kRowsUnreadReply);
    return;
  }
  bool unread = false;
  if (result == kPathNoAccess || IsHomeRoot(physical) ||
      !MayRemoveDirectory(member_key, authority, physical, &unread)) {
    Reply(client, server, unread ? kRowsUnreadReply : "550 Permission denied. (4)");
    return;
  }
  int err = RemoveFolder(physical);
  if (err == kFsDirNotEmpty) {
    Reply(client, server, "550 Directory not empty. (15)");
    return;
  }
  if (err != kFsSuccess) {
    Reply(client, server, "450 Internal error deleting the directory. (14)");
    return;
  }
  Reply(client, server, "250 Directory deleted successfully.");
  WriteServiceLog(kLogRemoveDirectory, client->LogUserId().c_str(), LogText(physical).c_str());
}

void processDLD(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  if (!server->RequireLogin(client)) return;
  const int32_t member_key = client->m_nMemberKey;
  std::string physical;
  int32_t authority = AUTHORITY_NOACCESS;
  int result = client->directory_manager()->CheckDirPath(member_key, argument, false, &physical,
                                                         true, &authority);
  if (result == kPathUnread) {
    Reply(client, server, kRowsUnreadReply);
    return;
  }
  if (result == kPathNoAccess) {
    Reply(client, server, "550 Permission denied. (4)");
    return;
  }
  if (result != kPathUsable) {
    Reply(client, server, "550 Directory not found. (8)");
    return;
  }
  if (const char* refusal = TreeChangeRefusal(member_key, authority, physical)) {
    Reply(client, server, refusal);
    return;
  }
  if (IsTransferFileBusy(physical) || RemoveFolderTree(physical) != 1) {
    Reply(client, server, "450 Internal error deleting the directory. (14)");
    return;
  }
  Reply(client, server, "250 Directory deleted successfully.");
}

void processRNFR(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  if (!server->RequireLogin(client)) return;
  std::string path = argument;
  if (StripQuotes(&path) == 0) {
    Reply(client, server, "501 Syntax error. (16)");
    return;
  }
  CDirectoryManager* manager = client->directory_manager();
  const int32_t member_key = client->m_nMemberKey;
  std::string physical;
  int32_t authority = AUTHORITY_NOACCESS;
  int result = manager->CheckFilePath(member_key, path, true, &authority, &physical);
  if (result == kPathUsable && authority == AUTHORITY_DELETE) {
    client->m_strRenameFrom = physical;
    client->m_bRenameFromFile = true;
    Reply(client, server, "350 File exists, ready for destination name.");
    return;
  }
  if (result == kPathUnread) {
    Reply(client, server, kRowsUnreadReply);
    return;
  }
  if (result != kPathFileNotFound) {
    Reply(client, server, "550 Permission denied. (4)");
    return;
  }
  authority = AUTHORITY_NOACCESS;
  result = manager->CheckDirPath(member_key, path, false, &physical, true, &authority);
  if (result == kPathDirNotFound) {
    Reply(client, server, "550 File/Directory not found. (17)");
    return;
  }
  if (result == kPathUnread) {
    Reply(client, server, kRowsUnreadReply);
    return;
  }
  if (result == kPathNoAccess) {
    Reply(client, server, "550 Permission denied. (4)");
    return;
  }
  if (const char* refusal = TreeChangeRefusal(member_key, authority, physical)) {
    Reply(client, server, refusal);
    return;
  }
  client->m_strRenameFrom = physical;
  client->m_bRenameFromFile = false;
  Reply(client, server, "350 Directory exists, ready for destination name.");
}

void processRNTO(CLIENT_DATA* client, CCommandServer* server, const std::string& argument) {
  if (!server->RequireLogin(client)) return;
  if (client->m_strRenameFrom.empty()) {
    Reply(client, server, "503 Bad sequence of commands! (19)");
    return;
  }
  std::string path = argument;
  if (StripQuotes(&path) == 0) {
    Reply(client, server, "501 Syntax error. (16)");
    return;
  }
  // The source must still be what RNFR found: a file renamed as a file, a
  // directory (whose rows follow it) as a directory; and neither it nor
  // anything below it may be in a transfer, which may have begun since.
  const std::string& from = client->m_strRenameFrom;
  FileEntry source;
  if (IsTransferFileBusy(from) || GetHomeFileSystem()->GetEntry(from, &source) != kFsSuccess ||
      (source.type == EntryType::kDirectory) == client->m_bRenameFromFile) {
    Reply(client, server, "450 Internal error renaming the file. (18)");
    return;
  }
  // The source stays named after RNTO, and what now stands there, or the
  // rights on it, may have changed since RNFR: its rights are checked again.
  const int32_t member_key = client->m_nMemberKey;
  const char* refusal = nullptr;
  bool unread = false;
  if (client->m_bRenameFromFile) {
    if (GetParentFolderAuthority(member_key, from, &unread) != AUTHORITY_DELETE) {
      refusal = unread ? kRowsUnreadReply : "550 Permission denied. (4)";
    }
  } else {
    const int32_t authority = GetFolderAuthority(member_key, from, &unread);
    refusal = unread ? kRowsUnreadReply : TreeChangeRefusal(member_key, authority, from);
  }
  if (refusal != nullptr) {
    Reply(client, server, refusal);
    return;
  }
  if (client->m_bRenameFromFile) {
    RenameFile(client, server, path);
  } else {
    RenameDirectory(client, server, path);
  }
}

}  // namespace strova
