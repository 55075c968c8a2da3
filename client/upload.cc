#include "client/upload.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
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

int RunPut(CClientSession* session, const PutOptions& options) {
  ScopedFd fd(open(options.local.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0) {
    return ClientFail(kExitLocalFile,
                      "cannot read " + options.local + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return ClientFail(kExitLocalFile, options.local + " is not a regular file");
  }
  // An empty remote path, or one ending in "/", takes the local file's name.
  std::string remote = options.remote;
  const std::string name = std::filesystem::path(options.local).filename().string();
  ListingEntry existing;
  if (remote.empty() || remote.back() == '/') {
    remote += name;
  } else if (!options.append && FindRemoteEntry(session, remote, &existing) &&
             existing.directory) {
    remote += "/" + name;  // into the folder, as cp does
  }
  CFileSource file(fd.get(), static_cast<uint64_t>(st.st_size));
  CProgressMeter meter(options.local, options.progress);
  meter.SetTotal(file.Size());
  CProgressSource source(&file, &meter);
  TransferResult result;
  const bool ran = options.append ? session->transfers().Append(remote, &source, &result)
                                  : session->transfers().Store(remote, &source, &result);
  if (file.error() != 0 && !InterruptRequested()) {
    return ClientFail(kExitLocalFile,
                      "cannot read " + options.local + ": " + std::strerror(file.error()));
  }
  const int rc = session->TransferOutcome(ran, result);
  if (rc == kExitOk) meter.Finish();
  return rc;
}

}  // namespace strova
