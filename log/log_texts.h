// The texts of the service log's lines, as printf formats, and of the
// service's event log entries: one place for all of them. Operators' tools
// and the readers of the log match these texts (the "[ERROR] (...)" lines
// among them, misspellings included), so a text here never changes once it
// has shipped: a new line gets a new text. Each is passed straight to
// WriteServiceLog (or LogEvent), so that the compiler checks its arguments
// against it.
#pragma once

#include <cinttypes>

namespace strova {

// The database: connections, statements, the group map and its version (db/)
inline constexpr char kLogDbTypeKeyOpenError[] =
    "[CDBMaster Error] (%s) Register Open Error [%s]: Default DB Type = SQLITE";
// Takes one string only: the name in the square brackets is fixed here, while the open error above
// fills its brackets from an argument.
inline constexpr char kLogDbTypeKeyReadError[] =
    "[CDBMaster Error] (%s) Register Read Error [SetDBType]: Default DB Type = SQLITE";
// The first string fills the brackets and the second is the path. Both are strings, so swapped
// arguments would pass the format check and log the wrong way round.
inline constexpr char kLogDbPathKeyOpenError[] =
    "[CDBMaster Error] Register Open Error [%s]: Default DB Path = %s";
inline constexpr char kLogDbPathKeyReadError[] =
    "[CDBMaster Error] Register Read Error [ConnectionString]: Default DB Path = %s";
// %lld needs a long long, so a seconds value of another integer type must be cast. The string in
// the second parentheses comes after the seconds.
inline constexpr char kLogDatabaseDoesNotAnswer[] =
    "[ERROR] (%s) The database does not answer within %lld s (%s); its statements fail until "
    "it answers";
// The counterpart of the text above: it marks the end of the time in which statements fail.
inline constexpr char kLogDatabaseAnswersAgain[] = "[INFO] (%s) The database answers again";
// Holds no conversion and takes no argument. As the text is used as a format, a percent sign in
// such a line would have to be doubled.
inline constexpr char kLogConnectionReopenFailed[] =
    "[ERROR] CDBLogic::ConnectionOpen - re fnADOConnectionOpen failed!!";
// The tag is "[Error]" here and "[ERROR]" in the line before, so a search for both must ignore
// case.
inline constexpr char kLogSelectFailed[] = "[Error] CDBLogic::SelectDB - fnADOSelect == NULL!!";
inline constexpr char kLogSelectFailedStatement[] = "ERROR] (%s) : %s";
// Four strings. The third follows the closing bracket with no space, so it must bring its own
// separator; the fourth goes on a line of its own after the CR LF.
inline constexpr char kLogQueryNoConnection[] = "[ERROR] (%s) : [pDBConn == NULL (%s)]%s \r\n %s";
// Also four strings, but here the second follows the bracket directly and the third stands in
// parentheses, so the argument list of the text above does not fit by meaning.
inline constexpr char kLogQueryFailed[] = "(%s) [pDBConn->Execute]%s (%s) \r\n %s";
// Five strings spread over five lines, the last four indented by a tab. The code is a string too,
// so a numeric code must be turned into text first. The entry ends in its own CR LF.
inline constexpr char kLogDbErrorOf[] =
    "[ADO COM Error : %s]\r\n\tCode = %s\r\n\tCode meaning = %s\r\n\tSource = "
    "%s\r\n\tDescription = %s\r\n";
// The same block without the string in its heading: four arguments, starting with the code.
// Passing the five of the text above would shift each value by one label.
inline constexpr char kLogDbError[] =
    "[ADO COM Error]\r\n\tCode = %s\r\n\tCode meaning = %s\r\n\tSource = %s\r\n\tDescription "
    "= %s\r\n";
inline constexpr char kLogExecuteSqlFailed[] = "[ERROR] (%s) ExecuteSQL Fail = %s";
inline constexpr char kLogMemberSelectFailed[] = "[ERROR] (%s) Because SQL SelectDB is NULL, userID = %s";
// The count is an int; a container's size() is a size_t and must be cast for it.
inline constexpr char kLogGroupMapCount[] = "[INFO] (%s) Group Map Count = %d";
inline constexpr char kLogGroupMapLoaderNotStarted[] =
    "[ERROR] (%s) The group map loader thread cannot be started: %s";
inline constexpr char kLogGroupVersionPollNotStarted[] =
    "[ERROR] (%s) The group version poll cannot be started: %s";
// The minute is part of the text and not an argument, so a different retry interval needs a new
// text.
inline constexpr char kLogGroupVersionUnreadable[] =
    "[WARNING] (%s) The group version of the database (CD_GroupVersion) cannot be read: "
    "group changes made through other servers reach this one at its next reload only; tried "
    "again every minute";
inline constexpr char kLogGroupVersionReadAgain[] =
    "[INFO] (%s) The group version of the database is read again";
// Carries its own CR LF at the end, unlike most texts here. The key is an int and the last
// argument.
inline constexpr char kLogMemberGroupsUnreadable[] =
    "[ERROR] (%s) The member's groups cannot be read, MemberKey = %d\r\n";
inline constexpr char kLogGroupMapNotLoaded[] =
    "[ERROR] (%s) The group map has not been loaded, MemberKey = %d\r\n";
// Names no member: the one argument is the string in parentheses, although the two texts above
// also take a MemberKey.
inline constexpr char kLogMemberInNoGroup[] = "[INFO] (%s) Member is no group.\r\n";

// The system log (systemlog/)
inline constexpr char kLogSystemLogConnectionTooLong[] =
    "[ERROR] (%s) The ConnectionString of %s is longer than the %zu characters that the "
    "database log holds: it is not used";
inline constexpr char kLogSystemLogFileError[] = "[EXCEPTION] CSystemLog::CreateLogFile error. (%s)";
// Only the "2" tells this failure from the one above, so a reader that matches "error" alone finds
// both.
inline constexpr char kLogSystemLogFileError2[] = "[EXCEPTION] CSystemLog::CreateLogFile error2. (%s)";
inline constexpr char kLogSystemLogRowsNotRemoved[] =
    "[ERROR] (%s) No Log_System rows removed: the ConnectionString of %s was refused at start";

// The cipher key (wire/)
inline constexpr char kLogCipherKeyMissing[] =
    "[ERROR] (%s) The setting %s (string) of HKEY_LOCAL_MACHINE\\%s is missing or empty; it "
    "must hold the key value the clients use.";

// The connection engines: threads, the command port, its slots, the
// connections before login and the data servers' sessions (net/)
inline constexpr char kLogIoAreaMapFailed[] = "[ERROR] (%s) mmap Fail errno = %d";
// The number is an index inside the brackets: 3 gives "hThread[3] == NULL".
inline constexpr char kLogThreadNotStarted[] = "[ERROR] (%s) MakeThread hThread[%d] == NULL";
inline constexpr char kLogSetSockOptFailed[] = "[WARING] setsockopt() SOCKET_ERROR GetLastError = %d";
inline constexpr char kLogCloseSocketFailed[] = "[WARING] closesocket() SOCKET_ERROR GetLastError = %d";
// The -1 is fixed text; the string in parentheses is the only argument.
inline constexpr char kLogClientIndexQCreateFailed[] =
    "[ERROR] (%s) m_pClientIndexQ ArrayIndexQ Create Fail exit(-1)";
// The string stands at the end in parentheses and not after a tag at the start, as it does in the
// bind and listen texts below.
inline constexpr char kLogCommandSocketNotOpened[] =
    "StartServer WSASocket() m_hServerSocket : INVALID_SOCKET (%s)";
inline constexpr char kLogStartServerBindError[] = "StartServer bind Error (%s)";
inline constexpr char kLogStartServerListenError[] = "StartServer listen Error (%s)";
// Three strings, then the count: the string in parentheses, the proxy, the reason. A count of 3
// ends the line with "(3 closed)".
inline constexpr char kLogProxyConnectionClosed[] =
    "[WARNING] (%s) Connection from the proxy %s closed: %s (%d closed)";
inline constexpr char kLogTooManyBeforeLoginFrom[] =
    "[WARNING] (%s) Too many connections before login from %s (%d refused)";
// The form without an address takes two arguments and the one above three. Their common start ends
// at "login", so the word "from" tells them apart.
inline constexpr char kLogTooManyBeforeLogin[] =
    "[WARNING] (%s) Too many connections before login (%d refused)";
inline constexpr char kLogClientIndexQFull[] = "[WARING] SERVER ClientindexQ FULL!";
inline constexpr char kLogRegisterClientNoIndex[] = "[WARING] RegisterClient GetIndex INVALID_INDEX_VALUE";
inline constexpr char kLogRegisterClientNoSlot[] = "[WARING] RegisterClient GetData = NULL";
inline constexpr char kLogLoopRegisterError[] = "[WARING] CreateIoCompletionPort Register Error";
// The user comes before the index; the string in the first parentheses comes before both.
inline constexpr char kLogCommandRecvError[] =
    "[ERROR] (%s) PostRecvSchedule WSARecv() Error CLIENT userID = %s, index = %d";
inline constexpr char kLogClientClosed[] = "[INFO] (%s) ClientID = %s, index = %d";
inline constexpr char kLogCloseSocketError[] = "[ERROR] (%s) CloseSocket Fail WSAGetLastError = %d";
// With the same arguments kLogClientClosed gives the beginning of this line, so only the tail
// tells a login timeout from a plain close.
inline constexpr char kLogNoLoginInTime[] = "[INFO] (%s) ClientID = %s, index = %d: no login in time";
inline constexpr char kLogPacketThreadStop[] = "[INFO] PacketThread Stop";
inline constexpr char kLogCommandException[] = "[EXCEPTION] (%s) index = %d, %s";
// For an exception that offers no message: the line ends at the index, where the text above goes
// on with a comma and the message.
inline constexpr char kLogCommandExceptionUnknown[] = "[EXCEPTION] (%s) index = %d";
inline constexpr char kLogCommandSendError[] =
    "[ERROR] (%s) PostSendSchedule WSASend() Error CLINET userID = %s, index = %d";
inline constexpr char kLogCommandOutOfMemory[] = "[ERROR] (%s) out of memory, ClientID = %s, index = %d";
// The size is the first number and the index the last, with the user between them. Both are ints,
// so the format check does not notice if they are swapped.
inline constexpr char kLogCommandSendBufferOver[] =
    "[ERROR] (%s) CSlimIOCommandSocket::OnSendBuffer Buffer OVER size = %d, CLINET userID = "
    "%s, index = %d";
inline constexpr char kLogDataSocketNotOpened[] =
    "[ERROR] (%s) WSASocket() m_hServerSocket : INVALID_SOCKET (%s)";
inline constexpr char kLogAcceptThreadNotStarted[] = "StartServer SetEvent m_AcceptThreadParam Error";
// %zu takes a size_t as it is, so a container's size() needs no cast here.
inline constexpr char kLogDataSessionsNotReaped[] =
    "[WARNING] (%s) %zu data sessions were not reaped in time";
// Five arguments, of which the last two are ints: the port first, then the count in parentheses.
inline constexpr char kLogProxyDataConnectionClosed[] =
    "[WARNING] (%s) Data connection from the proxy %s closed: %s, Port = %d (%d closed)";
inline constexpr char kLogDataSessionsFull[] = "[WARING] SERVER Client Accept FULL!";
// Three ints with different meanings: the connections without an id, the port, and the number
// refused. The address stands between the first two.
inline constexpr char kLogTooManyWithoutSessionId[] =
    "[WARNING] (%s) Data connection refused: %d connections without session id from %s, Port = "
    "%d (%d refused)";
// The session id belongs here as LogSessionId returns it, for example "abcd****", so that the line
// holds no usable id. The idle seconds come before it as a long long.
inline constexpr char kLogDataSessionIdle[] =
    "[WARNING] (%s) Data connection idle for %lld s, closed: SESSION ID = %s, Port = %d";
inline constexpr char kLogDataSendBufferOver[] =
    "[ERROR] (%s) CSlimIODataSocket::OnSendBuffer Buffer OVER size = %d, CLINET SESSION ID = %s, "
    "port = %d";
inline constexpr char kLogDataRecvError[] =
    "[ERROR] (%s) PostRecvSchedule WSARecv() Error ERROR_IO_PENDING : CLIENT SESSION ID = %s, "
    "port = %d";
inline constexpr char kLogDataSendError[] =
    "[ERROR] (%s) PostSendSchedule WSASend() Error ERROR_IO_PENDING : CLINET SESSION ID = %s, "
    "port = %d";
// Writes "SESSION ID :" and "Port :" with colons where the idle text has equals signs, so a reader
// that collects both needs two patterns.
inline constexpr char kLogDataSessionClosed[] =
    "[INFO] (%s) Close Data Session : SESSION ID : %s, Port : %d";
inline constexpr char kLogDataSessionNotOpen[] = "[ERROR] (%s) CloseSocket INVALID_SOCKET";


// Transfer files, pending uploads, folder rows and their journal, rights (store/)
inline constexpr char kLogFileInAnotherTransfer[] = "[WARNING] (%s) File in another transfer: %s";
// The words before the number name the step that failed: "CreateFile GetLastError" here,
// "LastError" alone, "CreateFile LastError" and "MoveFile LastError" in the next three.
inline constexpr char kLogDownloadOpenError[] = "[ERROR] (%s) CreateFile GetLastError = %d";
inline constexpr char kLogUploadOpenError[] = "[ERROR] (%s) LastError = %d";
inline constexpr char kLogAppendOpenError[] = "[ERROR] (%s) CreateFile LastError = %d";
inline constexpr char kLogUploadMoveError[] = "[ERROR] (%s) MoveFile LastError = %d";
// The server goes on without the lock file, hence a warning: only the view that other servers have
// of its transfers is lost.
inline constexpr char kLogTransferLockFileUnusable[] =
    "[WARNING] (%s) The transfer lock file cannot be used (error %d): other servers of the "
    "tree do not see this server's transfers";
// The last two strings are the path and then the reason in parentheses; the record texts below put
// the reason after a colon or leave it out.
inline constexpr char kLogFolderJournalWriteError[] =
    "[ERROR] (%s) The folder change journal cannot be written: %s (%s)";
inline constexpr char kLogFolderRecordNotRemoved[] =
    "[ERROR] (%s) The folder change record %s cannot be removed: %s";
inline constexpr char kLogFolderRecordUnreadable[] =
    "[ERROR] (%s) The folder change record %s cannot be read; it is left as it is";
// Describes a change that is on the disk while its rows failed. The recovery is left to the next
// start, so the folder and its rows may differ until then.
inline constexpr char kLogFolderChangeNotUndone[] =
    "[ERROR] (%s) The folder change of %s could not be undone after its rows failed; the "
    "next start completes it";
inline constexpr char kLogRemovedFolderRemains[] =
    "[WARNING] (%s) What is left of a removed folder cannot be removed yet; the next start "
    "tries again: %s";
inline constexpr char kLogFolderRowsNotChanged[] =
    "[ERROR] (%s) The rows of the folder change of %s cannot be changed now; the next start "
    "tries again";
// Four strings in a row: after the one in parentheses come the folder and then the two places.
// Nothing is changed in this case, because either place could be the right one.
inline constexpr char kLogFolderMoveFoundTwice[] =
    "[WARNING] (%s) A folder move of the last run finds %s both at %s and at %s; left as "
    "found";
// The old path goes before the arrow and the new one after it, the order that the audit trail's
// MESSAGE uses for a rename.
inline constexpr char kLogFolderMoveCompleted[] =
    "[INFO] (%s) A folder move of the last run is completed: %s -> %s";
// The opposite outcome of the text above: the folder never moved, so its rows are still right and
// stay unchanged.
inline constexpr char kLogFolderMoveNotOnDisk[] =
    "[INFO] (%s) A folder move of the last run did not reach the disk; its rows stay: %s";
inline constexpr char kLogFolderRemovalCompleted[] =
    "[INFO] (%s) A folder removal of the last run is completed: %s";
inline constexpr char kLogFolderTreeRemovalNotOnDisk[] =
    "[INFO] (%s) A folder tree removal of the last run did not reach the disk; its rows "
    "stay: %s";
// Differs from the single folder's text only by the word "tree", so a search for "folder removal"
// does not find it.
inline constexpr char kLogFolderTreeRemovalCompleted[] =
    "[INFO] (%s) A folder tree removal of the last run is completed: %s";
inline constexpr char kLogPendingUploadNotRemoved[] =
    "[ERROR] (%s) Pending upload not removed, MemberKey = %d, Path = %s, LastError = %d";
// PRIu64 expands to the conversion that fits uint64_t on the platform, which may be an unsigned
// long or an unsigned long long. It has to stand outside the quotes to be joined to the literal.
inline constexpr char kLogPendingUploadRemoved[] =
    "[INFO] (%s) Pending upload removed, MemberKey = %d, Path = %s, Size = %" PRIu64;
inline constexpr char kLogPendingUploadRecordError[] =
    "[WARNING] (%s) The record of a pending upload cannot be written: %s";
inline constexpr char kLogAuthorityNoAccess[] =
    "[ERROR] (%s) The authority rows cannot be read: no access, MemberKey = %d, Path = %s\r\n";
inline constexpr char kLogFoldersBelowRefused[] =
    "[ERROR] (%s) The folders below cannot be read: refused, MemberKey = %d, Path = %s\r\n";
// Differs from kLogAuthorityNoAccess only in "refused" against "no access", which keeps the two
// outcomes apart. Both take the key as an int before the path.
inline constexpr char kLogAuthorityRefused[] =
    "[ERROR] (%s) The authority rows cannot be read: refused, MemberKey = %d, Path = %s\r\n";

// Commands, logins and the command server (ftp/)
inline constexpr char kLogCommandServerDestructor[] = "CCommandServer Destructor";
// The quotes around the address show an empty value as "" and make stray spaces visible.
inline constexpr char kLogPasvAddressNotIpv4[] =
    "[WARNING] (%s) \"%s\" is not an IPv4 address; PASV announces the host's own address";
// Three ints that the format check cannot tell apart: the port, the accept limit, the packet
// threads, in this order.
inline constexpr char kLogServerPorts[] = "[INFO] (%s) Port = %d, MaxAccept = %d, PacketThread = %d";
// The length is unsigned, so a huge value prints as it is and not as a negative number; the index
// after the user is a plain int.
inline constexpr char kLogPacketTooLong[] =
    "[ERROR] (%s) Packet length over buffer size = %u, ClientID = %s, index = %d";
inline constexpr char kLogTransferAbortedByStop[] =
    "[INFO] (%s) ClientID = %s, index = %d: the transfer is aborted by the stop";
inline constexpr char kLogStopNoTransferRuns[] = "[INFO] (%s) Stop: no transfer runs any more";
// The last string follows the count with no space: it must begin with its own separator, or be
// empty when there is nothing to add.
inline constexpr char kLogLoginRefused[] =
    "[WARNING] (%s) Login refused: ClientID = %s, address = %s, refused = %d%s";
inline constexpr char kLogUserPeerAddressFailed[] =
    "[ERROR] CLIENT \"USER\" COMMAND (ClientID = %s) GetPeerIPInfo FAIL";
// The space after the full stop belongs to the text, so a reader comparing whole lines must keep
// it. The delete and remove texts below end in a space too.
inline constexpr char kLogLogin[] = "[INFO] (%s) ClientID = %s Login. ";
inline constexpr char kLogDelete[] = "[INFO] COMMAND \"DELE\" ClientID = %s Delete Path = %s ";
// Two number types: the count of new levels is a size_t, the limit after it an unsigned.
inline constexpr char kLogTooManyNewLevels[] = "[WARNING] (%s) ClientID = %s: %zu new levels, more than %u";
inline constexpr char kLogRemoveDirectory[] = "[INFO] COMMAND \"RMD\" ClientID = %s RemoveDir Path = %s ";
inline constexpr char kLogListingEntrySkipped[] =
    "[ERROR] (%s) Listing line cannot be packed, entry skipped: %s";
// The same failure as the text above without "entry skipped", so this one says nothing about what
// becomes of the entry.
inline constexpr char kLogListingLineNotPacked[] = "[ERROR] (%s) Listing line cannot be packed: %s";
inline constexpr char kLogDiskSpaceError[] = "[WARNING] (%s) GetDiskSpace Error = %d";
inline constexpr char kLogClosedForNewerLogin[] =
    "[INFO] (%s) ClientID = %s, index = %d: closed for a newer login of the member";
inline constexpr char kLogTransferRunningRefused[] =
    "[WARNING] (%s) ClientID = %s, a transfer is running; command refused";
inline constexpr char kLogSendBufferFailed[] = "[ERROR] (%s) SendBuffer FAIL";
inline constexpr char kLogNoClientData[] = "[ERROR] (%s) pClientData is NULL";
inline constexpr char kLogDataServerPathClosed[] = "[INFO] (%s) ClientID = %s, UsePort = %d";

// The data path: the passive channels of the classic path, the data servers and their
// transfers (transfer/)
inline constexpr char kLogAsyncDataOpenError[] =
    "[ERROR] (%s) %s Error, GetLastError = %d, port = %d, ID = %s (%s)";
// "listen" is fixed here while the text above takes the failed call as a string, so this one has
// one argument fewer.
inline constexpr char kLogAsyncDataListenError[] =
    "[ERROR] (%s) listen Error, GetLastError = %d, port = %d, ID = %s (%s)";
inline constexpr char kLogAsyncDataNoEventLoop[] = "[ERROR] (%s) No event loop, port = %d, ID = %s";
inline constexpr char kLogAsyncDataWatchError[] =
    "[ERROR] (%s) watch Error, GetLastError = %d, port = %d, ID = %s";
inline constexpr char kLogTransferAlreadyStarted[] =
    "[WARNING] (%s) Transfer already started, ClientID = %s, TRANSFERMODE = %s";
// No space separates the mode from "UsePort", so a reader that splits at a comma and a space gets
// both as one piece.
inline constexpr char kLogAsyncDataClosed[] = "[INFO] (%s) ClientID = %s, TRANSFERMODE = %s,UsePort = %d";
inline constexpr char kLogAsyncDataAcceptError[] =
    "[ERROR] (%s) accept Error, GetLastError = %d, port = %d, ID = %s";
inline constexpr char kLogAsyncDataAccepted[] =
    "[INFO] AsyncData Accept (ClientID = %s, Client IP = %s, Client Port = %d)";
// Shows the address of the data connection first and that of the command connection second, so
// that a difference between the two can be seen in one line.
inline constexpr char kLogAsyncDataRefused[] =
    "[WARNING] (%s) Data connection refused: ClientID = %s, Client IP = %s, Command IP = %s, "
    "Port = %d (%d refused)";
inline constexpr char kLogAsyncDataProxyClosed[] =
    "[WARNING] (%s) Data connection from the proxy %s closed: %s, ClientID = %s, Port = %d (%d "
    "closed)";
inline constexpr char kLogClientClosedDataConnection[] =
    "[INFO] (%s) Client closed the data connection, ClientID = %s, Index = %d, TRANSFERMODE = %s";
inline constexpr char kLogSendNoStep[] = "OnSend() else return";
// Position and total are unsigned long long, so a uint64_t may need a cast. With position = 1024
// and total = 4096 the file was 3072 bytes short.
inline constexpr char kLogFileEndedEarly[] =
    "[ERROR] (%s) File ended before its size, position = %llu, total = %llu, error = %d, "
    "ClientID = %s";
inline constexpr char kLogUploadHeaderMissing[] =
    "[ERROR] (%s) Upload header missing, received = %u, ClientID = %s";
// The user comes before the position and the total here, but after them in kLogFileEndedEarly, so
// the argument lists cannot be copied from one to the other.
inline constexpr char kLogDataConnectionClosedEarly[] =
    "[ERROR] (%s) Data connection closed before the end, ClientID = %s, position = %llu, total = "
    "%llu";
inline constexpr char kLogDataSocketRecvError[] =
    "[ERROR] (%s) Data Socket Recv Error ClientID = %s, Index = %d, error = %d";
inline constexpr char kLogDataSocketSendError[] =
    "[ERROR] (%s) Data Socket Send Error pCleint UserID = %s, Index = %d, WSAGetLastError = %d";
inline constexpr char kLogDataNetError[] =
    "[Error] (%s) Client UserID = %s, Index = %d, WSAGetLastError = %d";
inline constexpr char kLogAsyncDataIdle[] =
    "[WARNING] (%s) Data connection idle for %lld s, closed: ClientID = %s, Port = %d";
inline constexpr char kLogSessionIdRecvError1[] = "[ERROR] (%s) PostRecvSchedule #1 : FALSE";
// The "#" numbers belong to the texts and do not follow the order here: 1, 3, 2, 4, then 5 for
// success. Readers match the number, so it must not be renumbered.
inline constexpr char kLogSessionIdDecodeError[] =
    "[ERROR] (%s) PostRecvSchedule #3 : FALSE - Decode Error";
inline constexpr char kLogSessionIdRecvError2[] = "[ERROR] (%s) PostRecvSchedule #2 : FALSE";
// The string at the end is a session id as the client sent it, so it should go through
// LogSessionId first, which also escapes it.
inline constexpr char kLogSessionIdNotFound[] =
    "[ERROR] (%s) PostRecvSchedule #4 : FALSE - Not Found Session ID (%s)";
// Seven arguments. The client's port follows its address after a colon and is unsigned; the port
// at the end is an int.
inline constexpr char kLogSessionIdInUse[] =
    "[WARNING] (%s) Session ID in use: SESSION ID = %s, ClientID = %s, Client IP = %s:%u, Owner "
    "IP = %s, Port = %d";
inline constexpr char kLogDataConnectionRefused[] =
    "[WARNING] (%s) Data connection refused: ClientID = %s, Client IP = %s, Command IP = %s, "
    "Port = %d";
inline constexpr char kLogSessionIdAccepted[] = "[INFO] (%s) PostRecvSchedule #5 : SUCCESS - (%s)";
// The class and method name before "PostRecvSchedule #1" is what separates this from
// kLogSessionIdRecvError1; a search for the step alone finds both.
inline constexpr char kLogUploadRecvError1[] =
    "[ERROR] (%s) CDataServer::OnRecvData PostRecvSchedule #1 : FALSE";
inline constexpr char kLogUploadNoFile[] = "[ERROR] (%s) CDataServer::OnRecvData IsInvalidFile : FALSE";
inline constexpr char kLogUploadNotBegun[] = "[ERROR] (%s) CDataServer::OnRecvData BeginUpload : FALSE";
inline constexpr char kLogUploadRecvError2[] =
    "[ERROR] (%s) CDataServer::OnRecvData PostRecvSchedule #2 : FALSE";
inline constexpr char kLogReadFileDataFailed[] = "[ERROR] (%s) ReadFileData : FALSE, ClientID = %s";
// The first number is the lower end and the second the upper one. Both are unsigned, so a setting
// such as 70000 appears as it is.
inline constexpr char kLogPassivePortRangeInvalid[] =
    "[ERROR] (%s) The passive port range %u - %u is not a range of TCP ports";
// A warning and not an error, because the search goes on with another port.
inline constexpr char kLogPassivePortNotOpened[] =
    "[WARNING] (%s) Passive port %d cannot be opened; the next free one is tried";
// The path comes from a client, so it should pass through LogText before it gets here; the reason
// is the last string.
inline constexpr char kLogUploadWriteError[] =
    "[ERROR] (%s) WriteFile Error : ClientID = %s, Path = %s, %s";


// The service: start, stop, control socket (service/)
inline constexpr char kLogAuditNotReopened[] = "[WARNING] (%s) The audit file cannot be opened again: %s";
inline constexpr char kLogSighupReread[] =
    "[INFO] (%s) SIGHUP: ServerInfo.ini is read again and the group version checked";
// Belongs after kLogStopRequested: a second request does not wait for the rest of the grace time.
inline constexpr char kLogStopRequestedAgain[] =
    "[INFO] (%s) Stop requested again: the transfers still running are aborted";
// The running transfers are an int, the grace time in seconds an unsigned: 2 and 30 give "2
// transfers running may finish within 30 s".
inline constexpr char kLogStopRequested[] =
    "[INFO] (%s) Stop requested: no connection or command is taken; %d transfers running may "
    "finish within %u s";
inline constexpr char kLogStopGraceOver[] =
    "[WARNING] (%s) The stop grace time is over: the transfers still running are aborted";
inline constexpr char kLogSystemLogNotStarted[] = "[ERROR] (%s) The system log thread cannot be started";
inline constexpr char kLogCipherNotInitialised[] = "Failed to initialize encryption module.";
inline constexpr char kLogServiceDoesNotStart[] = "[ERROR] (%s) The service does not start: %s";
inline constexpr char kLogAffinityMaskFailed[] = "[ERROR] Affinity Mask Setting work fail !! ";
inline constexpr char kLogHousekeepingNotStarted[] = "[ERROR] (%s) The housekeeping timers cannot be started";
// Tells how many transfers were cut off, where kLogStopNoTransferRuns tells that none is left
// running.
inline constexpr char kLogTransfersAbortedByStop[] = "[WARNING] (%s) %d transfers were aborted by the stop";
// The reason that AuditLog::Open leaves in *error fits the last string: the path, a colon and the
// system's message.
inline constexpr char kLogNoAuditFile[] = "[WARNING] (%s) No audit file: %s";
// A frame for messages made elsewhere. They must be passed as the argument and not as the format,
// since a percent sign in them would be read as a conversion.
inline constexpr char kLogInitServiceError[] = "[ERROR] (%s) %s";
inline constexpr char kLogServiceInitial[] = "_____________________ SERVICE INITIAL _____________________";
// The mode is fixed text, so it has to agree with what the check of the file accepts.
inline constexpr char kLogRegistryFileReadable[] =
    "[WARNING] (%s) The registry file %s can be read by other users; it holds secrets and "
    "should have mode 0600.";
inline constexpr char kLogCommandServerStartFailed[] = "CCommandServer Start Fail.(exit)";
// The address listened on comes before the one that PASV announces. The escaped quotes are part of
// the line and enclose the setting's name.
inline constexpr char kLogListensOnOneAddress[] =
    "[WARNING] (%s) The service listens on %s only; PASV announces the IPv4 address %s "
    "(\"Custom PASV address\" sets it)";
inline constexpr char kLogNoControlSocket[] = "[WARNING] (%s) No control socket: %s";
inline constexpr char kLogServiceStart[] = "_____________________ SERVICE START _____________________";
// ClientID is an int here, while the login and command texts above take it as a string.
inline constexpr char kLogKicked[] = "[INFO] (%s) Kicked: ClientID = %d, peer = %s, by the control socket";

// The service's entries in the event log (the journal), written by LogEvent.
inline constexpr char kEventServiceStarted[] = "Service started.";
inline constexpr char kEventServiceStopped[] = "Service stopped.";
// Has no tag, no conversion and no line end, like the other entries for LogEvent here.
inline constexpr char kEventHandlerNotInstalled[] = "Handler not installed";
inline constexpr char kEventBadServiceRequest[] = "Bad service request";

}  // namespace strova
