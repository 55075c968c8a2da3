// One blocking TCP connection of a client program, with a deadline on every
// wait: connect, send bytes or length-framed messages, read exact counts,
// frames or text up to a terminator. The command connection is built on it,
// and so are the data connections, which speak the same framing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace strova {

// Largest payload the service's engines carry in one frame.
constexpr size_t kMaxFramePayload = 30720;
// Size of the length field in front of every frame (the packet header).
constexpr size_t kLengthFieldSize = 8;

class CFrameSocket {
 public:
  CFrameSocket() = default;
  // Closes gracefully if still open.
  ~CFrameSocket();
  CFrameSocket(const CFrameSocket&) = delete;
  CFrameSocket& operator=(const CFrameSocket&) = delete;

  // Connects to an IPv4 host (dotted address or name) and port within
  // timeout_ms. False with last_error() on failure.
  bool Connect(const std::string& host, uint16_t port, int timeout_ms);
  // The local IPv4 address later connections start from (empty: the
  // system's choice), for peers that must appear to come from another host.
  void set_local_address(const std::string& address) { m_strLocalAddress = address; }
  const std::string& local_address() const { return m_strLocalAddress; }

  // Deadline of each later send or read, in milliseconds.
  void set_timeout_ms(int timeout_ms);
  int timeout_ms() const { return m_nTimeoutMs; }

  // Sends every byte. False when the connection broke or the timeout passed.
  bool SendAll(std::string_view bytes);
  // Sends the 8-byte length field followed by the payload, in one write.
  bool SendFrame(std::string_view payload);

  // Reads exactly n bytes into *out (replacing it).
  bool ReadExact(size_t n, std::string* out);
  // Reads one frame: the length field, then that many payload bytes. A
  // length above max_payload (or a high word other than 0) is a protocol
  // error: false, nothing more is read.
  bool ReadFrame(std::string* payload, size_t max_payload = kMaxFramePayload);
  // Reads up to and including the first `terminator`, at most max_bytes.
  bool ReadUntil(char terminator, std::string* out, size_t max_bytes = kMaxFramePayload);
  // Reads one 8-byte length field, whatever its value (a stream's byte count).
  bool ReadLengthField(uint64_t* value);
  // Reads at least one and at most max bytes into buf; *got is the count.
  bool ReadSome(char* buf, size_t max, size_t* got);
  // Waits until a byte of the next message is there (*ended false) or the
  // peer ended the connection before one arrived (*ended true). False on a
  // timeout or another error.
  bool NextOrEnd(bool* ended);

  // Waits up to timeout_ms for the peer to end the connection (orderly close
  // or reset); bytes that arrive meanwhile are discarded. True when it ended.
  bool WaitPeerClosed(int timeout_ms);
  // True when bytes are waiting to be read (buffered or in the kernel) within
  // timeout_ms.
  bool HasInput(int timeout_ms);

  // Tells the peer that nothing more will be sent; reading goes on.
  void ShutdownWrite();
  // Shuts down writing, then closes. Safe to call when closed.
  void Close();
  // Closes with linger 0, so the peer sees a reset.
  void Reset();

  bool is_open() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  // The dotted IPv4 address of the peer, or empty when not connected.
  std::string PeerAddress() const;
  // What went wrong in the last failed call.
  const std::string& last_error() const { return m_strError; }
  // True when the last failure was the peer closing or resetting.
  bool peer_closed() const { return m_bPeerClosed; }

 private:
  bool Fail(const std::string& what);
  // Waits for the socket to become readable or writable before the deadline.
  bool WaitFor(short events, int64_t deadline_ms, const char* what);
  // Before a send or receive: when a whole timeout is left, the blocking
  // call waits by itself (*flags 0); otherwise waits here up to the
  // deadline and the call must not block (*flags MSG_DONTWAIT).
  bool WaitUnlessFull(short events, int64_t deadline_ms, const char* what, int* flags);
  // Sets the kernel's send and receive timeouts to m_nTimeoutMs.
  void ApplyTimeout();
  // Appends at least one received byte to m_pending.
  bool Fill(int64_t deadline_ms);
  // Receives at least one byte (at most max) into buf before the deadline.
  bool Receive(char* buf, size_t max, int64_t deadline_ms, size_t* got);

  int m_fd = -1;
  int m_nTimeoutMs = 10000;
  // Bytes received but not yet consumed.
  size_t Buffered() const { return m_pending.size() - m_nConsumed; }
  void DropBuffered() {
    m_pending.clear();
    m_nConsumed = 0;
  }

  // Received bytes; the first m_nConsumed of them are consumed already.
  std::string m_pending;
  size_t m_nConsumed = 0;
  std::string m_strError;
  bool m_bPeerClosed = false;
  std::string m_strLocalAddress;
};

// The 8-byte length field of a payload length.
std::string EncodeLengthField(uint64_t length);

}  // namespace strova
