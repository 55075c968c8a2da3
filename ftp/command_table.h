// The command table of the dialect: 34 command words with their ids and
// handlers. An entry without handler is answered "502 Command not
// implemented. (1)" by the dispatcher, as an unknown word is. Handlers live
// in one file per group of commands and are declared in command_handlers.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace strova {

class CCommandServer;
class CLIENT_DATA;

// Command ids (handlers compare them, e.g. the end of a listing tests LIST).
enum CommandId : int32_t {
  CMD_USER = 1,
  CMD_PASS = 2,
  CMD_SYST = 3,
  CMD_PWD = 4,
  CMD_TYPE = 5,
  CMD_PASV = 6,
  CMD_LIST = 7,
  CMD_STOR = 8,
  CMD_QUIT = 9,
  CMD_CWD = 10,
  CMD_PORT = 11,
  CMD_REST = 12,
  CMD_CDUP = 13,
  CMD_RETR = 14,
  CMD_SIZE = 15,
  CMD_DELE = 16,
  CMD_RMD = 17,
  CMD_MKD = 18,
  CMD_RNFR = 19,
  CMD_RNTO = 20,
  CMD_ABOR = 21,
  CMD_NOOP = 22,
  CMD_APPE = 23,
  CMD_NLST = 24,
  CMD_MDTM = 25,
  CMD_XPWD = 26,
  CMD_XCUP = 27,
  CMD_XMKD = 28,
  CMD_XRMD = 29,
  CMD_NOP = 30,
  CMD_DISK = 31,
  CMD_LTPN = 32,
  CMD_DLD = 33,
  CMD_RELOAD_GROUP_MAP = 34,
};

// A command handler: runs on the client's strand (on a command worker) with
// the client, the server and the argument as the dispatcher split it.
using CommandHandler = void (*)(CLIENT_DATA* client, CCommandServer* server,
                                const std::string& argument);

struct CommandEntry {
  int32_t id;
  const char* name;        // upper case
  CommandHandler handler;  // nullptr: "502 Command not implemented. (1)"
};

// The 34 entries, in id order.
const std::vector<CommandEntry>& CommandTable();

}  // namespace strova
