// The audit trail of the commands: which commands it records, the path it
// names, and the steps of one command's line. The dispatcher begins the line
// before the handler runs and ends it after; the handler notes the code of
// its reply just before sending it, which writes the line, so that a client
// that has the reply finds the line written. A command that answered nothing
// (a PASS held back, a RETR waiting for its data channel) leaves no line; a
// transfer handed to the data side (150) leaves its line to the transfer's
// end, which knows the bytes and whether it completed
// (CLIENT_DATA::EndTransfer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace strova {

class CLIENT_DATA;
struct CommandLine;

// The commands that read or change the shared tree, and PASS.
bool IsAuditedCommand(int32_t command_id);

// The code at the start of a reply text ("550 File not found. (8)": 550),
// 0 when it does not start with three digits.
int32_t ReplyCodeOf(std::string_view reply);

// The virtual path a client's path argument names from `current_dir`:
// separators as the path checks read them, "." and ".." resolved, rooted at
// "/". The client's spelling is kept.
std::string AuditPath(const std::string& current_dir, const std::string& argument);

// Begins the line of the command about to run (member, peer, command and
// path; never PASS's argument). On the client's strand.
void BeginCommandAudit(CLIENT_DATA* client, int32_t command_id, const CommandLine& command);

// The handler answers the command with `code`: writes the line with it,
// unless it is a transfer's 150 or an accepted RNFR (350). Only the first
// code counts; nothing outside an audited command. On the client's strand.
void NoteAuditReply(CLIENT_DATA* client, int32_t code);

// Ends the command's line: replies after it are not the command's. On the
// client's strand.
void EndCommandAudit(CLIENT_DATA* client);

}  // namespace strova
