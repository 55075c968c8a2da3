/*
 * Runs listings, downloads and uploads through one shared sequence on a command connection. The
 * public calls build the command line and hand it to Run with the matching sink or source, and Run
 * fills the TransferResult step by step, so a transfer that breaks off still shows how far it got.
 * The exits that return true leave no reply of this exchange waiting, because the next command
 * would otherwise read it as its own.
 */
#include "client/transfer_client.h"

#include "client/interrupt.h"

namespace strova {

bool CTransferClient::Fail(const std::string& what) {
  m_strError = what;
  return false;
}

bool CTransferClient::Pasv(PasvReply* pasv, CommandReply* reply) {
  *pasv = PasvReply();
  if (!m_pCommand->Command("PASV", reply)) return Fail(m_pCommand->last_error());
  // A refusal sets the error text too, although Run then returns true; last_error() therefore
  // means something only after a call has returned false.
  if (reply->code != 227) return Fail("PASV refused: " + reply->text);
  if (!ParsePasvReply(reply->text, pasv)) return Fail("unreadable PASV reply: " + reply->text);
  return true;
}

bool CTransferClient::List(const std::string& command, const std::string& path,
                           TransferResult* result) {
  const std::string line = path.empty() ? command : command + " " + path;
  return Run(line, Direction::kListing, nullptr, nullptr, result);
}

bool CTransferClient::Retrieve(const std::string& path, uint64_t restart_offset,
                               CDataSink* sink, TransferResult* result) {
  *result = TransferResult();
  // REST goes out ahead of the PASV that Run sends. Any answer but 350 ends the exchange before a
  // data connection is made.
  if (restart_offset > 0) {
    CommandReply rest;
    if (!m_pCommand->Command("REST " + std::to_string(restart_offset), &rest)) {
      return Fail(m_pCommand->last_error());
    }
    if (rest.code != 350) {
      result->closing = rest;
      return true;
    }
  }
  return Run("RETR " + path, Direction::kDownload, sink, nullptr, result);
}

bool CTransferClient::Store(const std::string& path, CDataSource* source,
                            TransferResult* result) {
  return Run("STOR " + path, Direction::kUpload, nullptr, source, result);
}

bool CTransferClient::Append(const std::string& path, CDataSource* source,
                             TransferResult* result) {
  return Run("APPE " + path, Direction::kUpload, nullptr, source, result);
}

bool CTransferClient::Run(const std::string& line, Direction direction, CDataSink* sink,
                          CDataSource* source, TransferResult* result) {
  *result = TransferResult();
  if (!Pasv(&result->pasv, &result->pasv_reply)) {
    // No answer, an unreadable 227, or one without a code: not a refusal.
    const int code = result->pasv_reply.code;
    if (code == 0 || code == 227) return false;
    result->closing = result->pasv_reply;
    return true;
  }
  CDataConnection data(m_pCommand, result->pasv);
  const bool data_server = result->pasv.data_server();
  if (!data_server && !data.Connect()) return Fail(data.last_error());

  CommandReply reply;
  if (!m_pCommand->Command(line, &reply)) return Fail(m_pCommand->last_error());
  // Integer division keeps the first digit: 150 gives 1 and goes on, while 450 gives 4 and ends
  // here with no data moved.
  if (reply.code / 100 != 1) {
    result->closing = reply;
    return true;
  }
  result->preliminary = reply;

  if (data_server && !(data.Connect() && data.OpenSession())) {
    // A refused session id is not reported on the command connection.
    result->session_refused = data.session_refused();
    return Fail(data.last_error());
  }
  result->data_complete = MoveData(&data, direction, sink, source, result);
  const std::string data_error = result->data_complete ? "" : data.last_error();
  // Must come before the closing reply is read: a data server ends the session when it sees this
  // close, so waiting first could stall.
  data.Close();
  if (!result->data_complete && InterruptRequested()) {
    // Classic downloads and listings that the client cut get no reply.
    if (!data_server && direction != Direction::kUpload) return Resynchronise(result);
    if (!m_pCommand->ReadReply(&result->closing)) {
      return Fail("no closing reply: " + m_pCommand->last_error());
    }
    result->interrupted = true;
    return true;
  }
  if (!m_pCommand->ReadReply(&result->closing)) {
    const std::string why = "no closing reply: " + m_pCommand->last_error();
    // The data error comes first, followed by the missing reply, so that neither cause is lost.
    return Fail(data_error.empty() ? why : data_error + "; " + why);
  }
  // An upload the server refused to take on ("450 Can't access file.", a
  // full disk) ends its data connection under the client's sending: the
  // reply says why, and the exchange ran its course. A 426 only says that
  // the connection broke.
  if (!data_error.empty() && direction == Direction::kUpload && result->closing.code / 100 >= 4 &&
      result->closing.code != 426) {
    // A 450 after a cut upload returns true, yet data_complete is false and so succeeded() is too.
    // A 226 after a data error does not pass this test and fails below.
    return true;
  }
  if (!data_error.empty()) return Fail(data_error);
  return true;
}

bool CTransferClient::Resynchronise(TransferResult* result) {
  // Send and not Command, which would take the first reply to arrive as the answer to PWD, even a
  // late 226.
  if (!m_pCommand->Send("PWD")) return Fail(m_pCommand->last_error());
  for (;;) {
    CommandReply reply;
    if (!m_pCommand->ReadReply(&reply)) return Fail(m_pCommand->last_error());
    if (reply.code == 257) break;
    // Each reply before the 257 replaces the last one: 226 then 257 leaves 226 here, while 257
    // alone leaves the code 0 that Run set.
    result->closing = reply;
  }
  result->interrupted = true;
  return true;
}

bool CTransferClient::MoveData(CDataConnection* data, Direction direction, CDataSink* sink,
                               CDataSource* source, TransferResult* result) {
  bool ok = false;
  switch (direction) {
    case Direction::kListing:
      ok = data->ReceiveListing(&result->lines, &result->list_end);
      break;
    case Direction::kDownload:
      ok = data->ReceiveFile(sink);
      break;
    case Direction::kUpload:
      ok = data->SendFile(source);
      break;
  }
  // Recorded on failure as well, so a cut transfer still reports the bytes it moved.
  result->bytes = data->bytes();
  return ok;
}

}  // namespace strova
