// Where the bytes of a download go and where the bytes of an upload come
// from. Transfers stream through these a block at a time, so a file of any
// size (above 4 GiB too) is never held in memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace strova {

// Receives the bytes of a download in order.
class CDataSink {
 public:
  virtual ~CDataSink() = default;
  // Takes the next n bytes. False stops the transfer (a failed disk write).
  virtual bool Write(const char* data, size_t n) = 0;
  // The bytes still to come, when the data path announces them (a length
  // header) before the first Write.
  virtual void Expect(uint64_t /*remaining*/) {}
};

// Gives the bytes of an upload in order. Size() is what the length header
// announces where the wire carries one; the transfer fails when the source
// runs dry before that.
class CDataSource {
 public:
  virtual ~CDataSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to n bytes into buf; *got 0 means the end. False on an error.
  virtual bool Read(char* buf, size_t n, size_t* got) = 0;
};

// Writes to a file descriptor it does not own (a file, standard output).
class CFdSink : public CDataSink {
 public:
  explicit CFdSink(int fd) : m_fd(fd) {}
  bool Write(const char* data, size_t n) override;

 private:
  int m_fd;
};

// Appends to a string the caller owns: listings, small files, tests.
class CStringSink : public CDataSink {
 public:
  explicit CStringSink(std::string* out) : m_pOut(out) {}
  bool Write(const char* data, size_t n) override;

 private:
  std::string* m_pOut;
};

// Reads size bytes from a file descriptor it does not own, from its current
// offset on.
class CFdSource : public CDataSource {
 public:
  CFdSource(int fd, uint64_t size) : m_fd(fd), m_nSize(size) {}
  uint64_t Size() const override { return m_nSize; }
  bool Read(char* buf, size_t n, size_t* got) override;

 private:
  int m_fd;
  uint64_t m_nSize;
};

// Gives the bytes of a string the caller keeps alive.
class CStringSource : public CDataSource {
 public:
  explicit CStringSource(std::string_view bytes) : m_bytes(bytes) {}
  uint64_t Size() const override { return m_bytes.size(); }
  bool Read(char* buf, size_t n, size_t* got) override;

 private:
  std::string_view m_bytes;
  size_t m_nRead = 0;
};

}  // namespace strova
