/*
 * Binds each command word to its numeric id and the function that runs it, as one constant list.
 * XPWD shares processPWD with PWD but keeps its own id, 26 against 4, so the two words stay
 * distinct by id.
 */
#include "ftp/command_table.h"

#include "ftp/command_handlers.h"

namespace strova {

// The first call builds the list; concurrent first calls wait for that one build, and later calls
// get the same object. A new row belongs in id order with an unused id and an upper-case word.
const std::vector<CommandEntry>& CommandTable() {
  // Commands whose handler is nullptr are answered with the 502 reply; their
  // handlers join as the command groups are built.
  static const std::vector<CommandEntry> table = {
      {CMD_USER, "USER", processUSER},
      {CMD_PASS, "PASS", processPassWordCheck},
      {CMD_SYST, "SYST", processSYST},
      {CMD_PWD, "PWD", processPWD},
      {CMD_TYPE, "TYPE", processTYPE},
      {CMD_PASV, "PASV", processPASV},
      {CMD_LIST, "LIST", processLIST},
      {CMD_STOR, "STOR", processSTOR},
      {CMD_QUIT, "QUIT", nullptr},
      {CMD_CWD, "CWD", processCWD},
      {CMD_PORT, "PORT", processPORT},
      {CMD_REST, "REST", processREST},
      {CMD_CDUP, "CDUP", processCDUP},
      {CMD_RETR, "RETR", processRETR},
      {CMD_SIZE, "SIZE", nullptr},
      {CMD_DELE, "DELE", processDELE},
      {CMD_RMD, "RMD", processRMD},
      {CMD_MKD, "MKD", processMKD},
      {CMD_RNFR, "RNFR", processRNFR},
      {CMD_RNTO, "RNTO", processRNTO},
      {CMD_ABOR, "ABOR", nullptr},
      {CMD_NOOP, "NOOP", nullptr},
      {CMD_APPE, "APPE", processAPPE},
      {CMD_NLST, "NLST", nullptr},
      {CMD_MDTM, "MDTM", nullptr},
      {CMD_XPWD, "XPWD", processPWD},
      {CMD_XCUP, "XCUP", nullptr},
      {CMD_XMKD, "XMKD", nullptr},
      {CMD_XRMD, "XRMD", nullptr},
      {CMD_NOP, "NOP", nullptr},
      {CMD_DISK, "DISK", processDISK},
      {CMD_LTPN, "LTPN", processLTPN},
      {CMD_DLD, "DLD", processDLD},
      {CMD_RELOAD_GROUP_MAP, "RELOAD_GROUP_MAP", processRELOAD_GROUP_MAP},
  };
  // The reference stays valid until static destruction at program exit, so a caller need not copy
  // the rows.
  return table;
}

}  // namespace strova
