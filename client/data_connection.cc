/*
 * Carries one listing, download or upload over a socket of its own, opened to the port from a
 * parsed PASV reply. Connect comes first, then OpenSession if the reply named a session id, then
 * the transfer. Counted decides whether length headers frame the data, while the command
 * connection's mode decides whether line text is decoded or just stripped of its CR LF. In one
 * listing case the command connection is watched too, but its reply is left there unread. Failures
 * put their text into m_strError.
 */
#include "client/data_connection.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "wire/cipher_process.h"

namespace strova {
namespace {

// A decimal number of 1 to 3 digits, at most 255.
bool ParseByte(std::string_view text, unsigned* value) {
  if (text.empty() || text.size() > 3) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<unsigned>(c - '0');
  }
  return *value <= 255;
}

bool IsSessionId(std::string_view text) {
  if (text.size() < 11 || text.size() > 32) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The steady clock does not jump when the system time is set, so a deadline made from it holds.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool ParsePasvReply(const std::string& text, PasvReply* out) {
  *out = PasvReply();
  constexpr std::string_view kPrefix = "227 Entering Passive Mode (";
  if (!text.starts_with(kPrefix)) return false;
  const size_t close = text.find(')', kPrefix.size());
  if (close == std::string::npos) return false;

  std::vector<std::string_view> fields;
  std::string_view inner(text.data() + kPrefix.size(), close - kPrefix.size());
  for (;;) {
    size_t comma = inner.find(',');
    // For the last field comma is npos, and substr then takes all that is left.
    fields.push_back(inner.substr(0, comma));
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  // Four address fields, or one empty one when the server knew no address.
  if (fields.size() != 6 && !(fields.size() == 3 && fields[0].empty())) return false;
  unsigned p1 = 0, p2 = 0;
  // Counting from the end finds the port bytes in both the six-field and the three-field form.
  if (!ParseByte(fields[fields.size() - 2], &p1) || !ParseByte(fields.back(), &p2)) return false;
  std::string host;
  if (fields.size() == 6) {
    for (size_t i = 0; i < 4; ++i) {
      unsigned byte = 0;
      if (!ParseByte(fields[i], &byte)) return false;
      if (i > 0) host += '.';
      host += std::to_string(byte);
    }
  }
  const unsigned port = p1 * 256 + p2;
  if (port == 0) return false;

  std::string_view rest(text.data() + close + 1, text.size() - close - 1);
  std::string session_id;
  if (!rest.empty()) {
    if (!rest.starts_with(" (") || !rest.ends_with(")")) return false;
    // The three characters taken off are the " (" in front and the ")" behind. An empty pair of
    // brackets leaves nothing, which IsSessionId refuses by its length.
    rest = rest.substr(2, rest.size() - 3);
    if (!IsSessionId(rest)) return false;
    session_id = rest;
  }
  out->host = host;
  out->port = static_cast<uint16_t>(port);
  out->session_id = session_id;
  return true;
}

CDataConnection::CDataConnection(CCommandClient* command, const PasvReply& pasv)
    : m_pCommand(command), m_pasv(pasv) {
  m_socket.set_timeout_ms(command->timeout_ms());
}

bool CDataConnection::Fail(const std::string& what) {
  m_strError = what;
  return false;
}

// The phrase passed in has to read well in both messages, after "closed the data connection" and
// before a colon.
bool CDataConnection::SocketFail(const std::string& doing) {
  if (m_socket.peer_closed()) return Fail("the server closed the data connection " + doing);
  return Fail(doing + ": " + m_socket.last_error());
}

// Only a classic connection in plain mode goes without length headers; every other combination has
// them.
bool CDataConnection::Counted() const {
  return m_pasv.data_server() || m_pCommand->mode() == ChannelMode::kEncoded;
}

bool CDataConnection::Connect() {
  const std::string host = m_pCommand->server_address();
  if (host.empty()) return Fail("the command connection is not open");
  // The server takes a data connection only from its command connection's
  // address.
  m_socket.set_local_address(m_pCommand->socket().local_address());
  if (!m_socket.Connect(host, m_pasv.port, m_socket.timeout_ms())) {
    return Fail("data connection: " + m_socket.last_error());
  }
  return true;
}

bool CDataConnection::AnswerText(const std::string& payload, std::string* text) {
  if (payload.empty() || payload.back() != '\0') {
    return Fail("the data server's answer lacks its zero byte");
  }
  // The zero byte is cut off first, since neither the token nor the CR LF check may see it.
  std::string_view body(payload.data(), payload.size() - 1);
  if (m_pCommand->mode() == ChannelMode::kEncoded) {
    *text = CCipherProcess::GetInstance()->DecodeText(body);
    if (text->empty()) return Fail("the data server's answer does not decode");
    return true;
  }
  if (!body.ends_with("\r\n")) return Fail("the data server's answer lacks its CR LF");
  *text = body.substr(0, body.size() - 2);
  return true;
}

bool CDataConnection::OpenSession() {
  const std::string token = CCipherProcess::GetInstance()->EncodeText(m_pasv.session_id);
  if (token.empty()) return Fail("cannot encode the session id (no key?)");
  if (!m_socket.SendFrame(token)) return SocketFail("sending the session id");
  std::string payload;
  if (!m_socket.ReadFrame(&payload)) return SocketFail("before answering the session id");
  std::string answer;
  if (!AnswerText(payload, &answer)) return false;
  if (answer == "SUCCESS") return true;
  if (answer == "FAIL") {
    // Set only for an explicit "FAIL", so the caller can tell a refusal from a broken connection
    // or an unreadable answer.
    m_bRefused = true;
    return Fail("the data server refused the session id");
  }
  return Fail("unexpected answer to the session id: " + answer);
}

bool CDataConnection::LineOfRecord(const std::string& record, std::string* line) {
  if (record.empty() || record.back() != '\0') return Fail("a listing line lacks its zero byte");
  std::string_view body(record.data(), record.size() - 1);
  // A frame is delimited by its length, so it could carry a zero byte in the middle; a record from
  // ReadUntil could not, as it ends at its first one.
  if (body.find('\0') != std::string_view::npos) return Fail("a listing line holds a zero byte");
  if (m_pCommand->mode() == ChannelMode::kEncoded) {
    *line = CCipherProcess::GetInstance()->DecodeText(body);
    if (line->empty()) return Fail("a listing line does not decode");
    return true;
  }
  if (!body.ends_with("\r\n")) return Fail("a listing line lacks its CR LF");
  *line = body.substr(0, body.size() - 2);
  return true;
}

bool CDataConnection::NextListingByte(bool* ended) {
  // Only this combination has neither "LIST_END" nor a sure close to mark the end, so only here is
  // the command connection watched.
  const bool watch_reply = m_pasv.data_server() && m_pCommand->mode() == ChannelMode::kPlain;
  if (watch_reply && !m_bReplySeen) {
    CFrameSocket& command = m_pCommand->socket();
    // The deadline is set anew on each call, so the timeout limits the wait for one line and not
    // for the whole listing.
    const int64_t deadline = NowMs() + m_socket.timeout_ms();
    // Data is looked at before the command connection, so a line that has already arrived is read
    // before the closing reply is considered.
    while (!m_socket.HasInput(0)) {
      if (command.HasInput(0)) {
        // Every line was sent before the closing reply: say so, and read the
        // rest until the server closes.
        m_bReplySeen = true;
        m_socket.ShutdownWrite();
        break;
      }
      int64_t left = deadline - NowMs();
      if (left <= 0) return Fail("timed out waiting for the listing");
      // The result of poll is not needed: the loop asks both sockets again, and a wake-up without
      // input only shortens the time left.
      pollfd fds[2] = {{m_socket.fd(), POLLIN, 0}, {command.fd(), POLLIN, 0}};
      poll(fds, 2, static_cast<int>(left));
    }
  }
  // Once the closing reply has been seen the loop above is skipped, and this call alone waits for
  // further lines or the close.
  if (!m_socket.NextOrEnd(ended)) return SocketFail("receiving the listing");
  return true;
}

bool CDataConnection::ReceiveListing(std::vector<std::string>* lines, bool* list_end) {
  lines->clear();
  *list_end = false;
  const bool encoded = m_pCommand->mode() == ChannelMode::kEncoded;
  for (;;) {
    bool ended = false;
    if (!NextListingByte(&ended)) return false;
    if (ended) break;
    std::string record;
    bool read = Counted() ? m_socket.ReadFrame(&record) : m_socket.ReadUntil('\0', &record);
    if (!read) return SocketFail("in the middle of a listing line");
    std::string line;
    if (!LineOfRecord(record, &line)) return false;
    // The end mark has a meaning only in encoded mode; in plain mode a line with this text is an
    // ordinary entry.
    if (encoded && line == "LIST_END") {
      *list_end = true;
      return true;
    }
    lines->push_back(std::move(line));
  }
  // With lines but no end mark the listing was cut. A close before the first line is accepted as
  // an empty listing, and *list_end stays false to show the difference.
  if (encoded && !lines->empty()) {
    return Fail("the server closed the data connection before LIST_END");
  }
  return true;
}

bool CDataConnection::ReceiveFile(CDataSink* sink) {
  m_nBytes = 0;
  m_nAnnounced = 0;
  std::vector<char> block(kDataBlockSize);
  size_t got = 0;
  if (!Counted()) {
    // No count on this path: the stream ends when the server closes.
    for (;;) {
      if (!m_socket.ReadSome(block.data(), block.size(), &got)) {
        // A close is the normal end here, so true does not prove that the file is whole; bytes()
        // tells how much came.
        if (m_socket.peer_closed()) return true;
        return SocketFail("receiving the file");
      }
      if (!sink->Write(block.data(), got)) return Fail("the download could not be stored");
      m_nBytes += got;
    }
  }
  if (m_pasv.data_server()) {
    // Nothing to send (an empty file, or a restart at its end): no header.
    bool ended = false;
    if (!m_socket.NextOrEnd(&ended)) return SocketFail("waiting for the file");
    if (ended) {
      // Tells the sink that nothing will come, as no header does so on this path.
      sink->Expect(0);
      return true;
    }
  }
  uint64_t total = 0;
  if (!m_socket.ReadLengthField(&total)) return SocketFail("before the file's length header");
  m_nAnnounced = total;
  sink->Expect(total);
  while (m_nBytes < total) {
    // The last read is limited to what is still due, so nothing beyond the count is taken. With
    // 2500000 bytes and full reads the sizes are 1048576, 1048576 and 402848. The minimum is taken
    // in 64 bits, before the cast could cut a large remainder.
    size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), total - m_nBytes));
    if (!m_socket.ReadSome(block.data(), want, &got)) {
      return SocketFail("after " + std::to_string(m_nBytes) + " of " + std::to_string(total) +
                        " bytes");
    }
    if (!sink->Write(block.data(), got)) return Fail("the download could not be stored");
    m_nBytes += got;
  }
  return true;
}

bool CDataConnection::SendFile(CDataSource* source) {
  m_nBytes = 0;
  const bool counted = Counted();
  // The size is asked for once and announced, so a counted upload must deliver exactly this many
  // bytes. If the source grows meanwhile, the surplus is not sent.
  const uint64_t total = source->Size();
  if (counted && !m_socket.SendAll(EncodeLengthField(total))) {
    return SocketFail("sending the upload's length header");
  }
  std::vector<char> block(kDataBlockSize);
  // A counted upload of size 0 skips the loop and consists of its header alone.
  while (!counted || m_nBytes < total) {
    size_t want = block.size();
    if (counted) want = static_cast<size_t>(std::min<uint64_t>(want, total - m_nBytes));
    size_t got = 0;
    if (!source->Read(block.data(), want, &got)) {
      m_socket.Reset();
      return Fail("reading the upload failed after " + std::to_string(m_nBytes) + " bytes");
    }
    if (got == 0) {
      // Without a count, the end of the source is the regular end of the upload; with one, it came
      // too early, as the loop runs only while bytes are due.
      if (!counted) break;
      m_socket.Reset();
      return Fail("the upload ended after " + std::to_string(m_nBytes) + " of " +
                  std::to_string(total) + " bytes");
    }
    if (!m_socket.SendAll(std::string_view(block.data(), got))) {
      return SocketFail("after " + std::to_string(m_nBytes) + " bytes of the upload");
    }
    m_nBytes += got;
  }
  // Closes only the sending side, and only after a complete upload; the failure paths above return
  // before it.
  m_socket.ShutdownWrite();
  return true;
}

}  // namespace strova
