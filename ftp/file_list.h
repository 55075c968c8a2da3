// The listing of a folder as LIST and LTPN send it: one Unix-like text line
// per visible entry, carrying the member's authority on it, packed into line
// records and queued for the data side, followed in encoded mode by
// "LIST_END". Hidden and system entries, links and names holding "{#STROVA}"
// are never listed; entries come in name order, compared without regard to
// case as the tree's names are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftp/line_record.h"
#include "platform/file_system.h"

namespace strova {

class CDirectoryManager;
class CLIENT_DATA;

// Closes every listing in encoded mode.
inline constexpr char kListEnd[] = "LIST_END";

// The visible entries of the physical directory, in name order; directories
// have size 0. 1 when the directory could be read, 0 otherwise.
int GetFileList(const std::string& physical, std::vector<FileEntry>* entries);

// 1 when the physical directory holds at least one sub-directory that is
// neither hidden nor system (whatever its name), 0 otherwise.
int HasSubDirectory(const std::string& physical);

// The line of one entry: type letter, the permission text of `authority`,
// " s" when the directory holds sub-directories it may show (has_sub and an
// authority other than "X"), else " n"; links, owner and group; the size in a
// 64-bit field of at least 14 characters; the local last-write date, English
// month names whatever the locale, with the year only (plain mode) or the
// year and the time (encoded mode); the name.
std::string FormatListLine(const FileEntry& entry, int32_t authority, bool has_sub, bool plain);

// Packs a text into *record: its token (encode) or the text and CR LF, with a
// zero byte. An empty text leaves the record untouched and passes. False,
// leaving the record untouched, when the text is not UTF-8 or holds a control
// character, cannot be encoded or does not fit the record with its zero byte.
bool MakeLineRecord(LINE_RECORD* record, const std::string& text, bool encode);

// Queues for client's data side the listing of the directory at `path` as the
// client sent it (relative paths below the current directory; empty: the
// current directory), with client's authority on each entry. Entries whose
// line cannot be packed are skipped with an ERROR line. Nothing is queued
// unless the result is kPathUsable; kPathDirNotFound when the path does not
// resolve or the directory cannot be read, kPathNoAccess when the member has
// "X" on it.
int BuildFileList(CDirectoryManager* manager, CLIENT_DATA* client, const std::string& path);

}  // namespace strova
