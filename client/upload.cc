#include "client/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "client/exit_codes.h"
#include "client/interrupt.h"
#include "client/progress_meter.h"
#include "client/remote_commands.h"
#include "client/transfer_stream.h"
#include "platform/scoped_fd.h"

namespace strova {
namespace {

// Reads from the file and remembers a failed read, so that a bad disk is
// told apart from a broken connection.
class CFileSource : public CDataSource {
 public:
  CFileSource(int fd, uint64_t size) : m_source(fd, size) {}
  uint64_t Size() const override { return m_source.Size(); }
  bool Read(char* buf, size_t n, size_t* got) override {
    if (InterruptRequested()) return false;
    if (m_source.Read(buf, n, got)) return true;
    m_nError = errno;
    return false;
  }
  int error() const { return m_nError; }

 private:
  CFdSource m_source;
  int m_nError = 0;
};

}  // namespace

namespace {

// Standard input copied into an unnamed temporary file: the upload's length
// header needs the count before the first byte.
int SpoolStandardInput(ScopedFd* out) {
  const char* tmp = getenv("TMPDIR");
  const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  ScopedFd fd(open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return ClientFail(kExitLocalFile, "cannot make a temporary file in " + dir + ": " +
                                          std::strerror(errno));
  }
  CFdSink sink(fd.get());
  char block[65536];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return ClientFail(kExitLocalFile,
                        std::string("cannot read standard input: ") + std::strerror(errno));
    }
    if (n == 0) break;
    if (!sink.Write(block, static_cast<size_t>(n))) {
      return ClientFail(kExitLocalFile,
                        std::string("cannot write the temporary file: ") + std::strerror(errno));
    }
  }
  if (lseek(fd.get(), 0, SEEK_SET) != 0) {
    return ClientFail(kExitLocalFile, std::string("lseek: ") + std::strerror(errno));
  }
  *out = std::move(fd);
  return kExitOk;
}

// Uploads the file open as `fd`, from its current offset to its end;
// `label` names it in messages and gives the remote name where none is given.
int PutFromFd(CClientSession* session, const PutOptions& options, int fd,
              const std::string& label) {
  // An empty remote path, or one ending in "/", takes the local file's name.
  std::string remote = options.remote;
  const std::string name = std::filesystem::path(label).filename().string();
  ListingEntry existing;
  if (remote.empty() || remote.back() == '/') {
    remote += name;
  } else if (!options.append && label != "-" && FindRemoteEntry(session, remote, &existing) &&
             existing.directory) {
    remote += "/" + name;  // into the folder, as cp does
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return ClientFail(kExitLocalFile, "cannot read " + label + ": " + std::strerror(errno));
  }
  CFileSource file(fd, static_cast<uint64_t>(st.st_size));
  CProgressMeter meter(label, options.progress);
  meter.SetTotal(file.Size());
  CProgressSource source(&file, &meter);
  TransferResult result;
  const bool ran = options.append ? session->transfers().Append(remote, &source, &result)
                                  : session->transfers().Store(remote, &source, &result);
  if (file.error() != 0 && !InterruptRequested()) {
    return ClientFail(kExitLocalFile,
                      "cannot read " + label + ": " + std::strerror(file.error()));
  }
  const int rc = session->TransferOutcome(ran, result);
  if (rc == kExitOk) meter.Finish();
  return rc;
}

}  // namespace

int RunPut(CClientSession* session, const PutOptions& options) {
  if (options.local == "-") {
    if (options.remote.empty() || options.remote.back() == '/') {
      return ClientFail(kExitUsage, "put -: name the remote file to store standard input in");
    }
    ScopedFd spool;
    if (int rc = SpoolStandardInput(&spool); rc != kExitOk) return rc;
    return PutFromFd(session, options, spool.get(), "-");
  }
  ScopedFd fd(open(options.local.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0) {
    return ClientFail(kExitLocalFile,
                      "cannot read " + options.local + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return ClientFail(kExitLocalFile, options.local + " is not a regular file");
  }
  return PutFromFd(session, options, fd.get(), options.local);
}

}  // namespace strova
