#include "client/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// Writes to the file and remembers a failed write, so that a full disk is
// told apart from a broken connection.
class CFileSink : public CDataSink {
 public:
  explicit CFileSink(int fd) : m_sink(fd) {}
  bool Write(const char* data, size_t n) override {
    if (InterruptRequested()) return false;
    if (m_sink.Write(data, n)) return true;
    m_nError = errno;
    return false;
  }
  int error() const { return m_nError; }

 private:
  CFdSink m_sink;
  int m_nError = 0;
};

int LocalFail(const std::string& what, const std::string& path, int error) {
  return ClientFail(kExitLocalFile, what + " " + path + ": " + std::strerror(error));
}

// The remote file's size from a listing of its folder; for the progress bar
// on the plain classic path, whose downloads announce no count.
bool ListedSize(CClientSession* session, const std::string& remote, uint64_t* size) {
  ListingEntry entry;
  if (!FindRemoteEntry(session, remote, &entry) || entry.directory) return false;
  *size = entry.size;
  return true;
}

// Downloads into fd, from `offset` on; the exit code.
int Download(CClientSession* session, const GetOptions& options, int fd, uint64_t offset,
             const std::string& label) {
  CFileSink file(fd);
  CProgressMeter meter(label, options.progress, offset);
  uint64_t size = 0;
  if (options.progress && session->plain() && ListedSize(session, options.remote, &size)) {
    meter.SetTotal(size);  // replaced by the announced count where one comes
  }
  CProgressSink sink(&file, &meter, offset);
  TransferResult result;
  const bool ran = session->transfers().Retrieve(options.remote, offset, &sink, &result);
  if (file.error() != 0 && !InterruptRequested()) {
    return LocalFail("cannot write", label, file.error());
  }
  const int rc = session->TransferOutcome(ran, result);
  if (rc == kExitOk) meter.Finish();
  return rc;
}

}  // namespace

std::string RemoteBaseName(const std::string& remote) {
  std::string name = remote;
  while (!name.empty() && name.back() == '/') name.pop_back();
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string PartialPath(const std::string& target) {
  const std::filesystem::path path(target);
  return (path.parent_path() / ("." + path.filename().string() + ".strova2-part")).string();
}

int RunGet(CClientSession* session, const GetOptions& options) {
  const std::string base = RemoteBaseName(options.remote);
  if (options.local == "-") {
    GetOptions to_stdout = options;
    to_stdout.progress = false;
    return Download(session, to_stdout, STDOUT_FILENO, 0, "-");
  }
  std::string target = options.local.empty() ? base : options.local;
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec)) target = (std::filesystem::path(target) / base).string();
  if (base.empty() || RemoteBaseName(target).empty()) {
    return ClientFail(kExitUsage, "no file name to store \"" + options.remote + "\" under");
  }
  // A device or a pipe (/dev/null, a FIFO) is written into as it stands: a
  // temporary file renamed over it would put a plain file in its place.
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    if (options.resume) return ClientFail(kExitUsage, "--resume needs a regular file: " + target);
    ScopedFd out(open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!out.valid()) return LocalFail("cannot open", target, errno);
    return Download(session, options, out.get(), 0, target);
  }
  const std::string partial = PartialPath(target);
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.resume ? O_APPEND : O_TRUNC);
  ScopedFd fd(open(partial.c_str(), flags, 0666));
  if (!fd.valid()) return LocalFail("cannot create", partial, errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return LocalFail("cannot read", partial, errno);
  const uint64_t offset = options.resume ? static_cast<uint64_t>(st.st_size) : 0;

  const int rc = Download(session, options, fd.get(), offset, target);
  if (rc != kExitOk) {
    // A refused download that wrote nothing leaves nothing behind; a cut one
    // keeps its bytes for --resume.
    if (fstat(fd.get(), &st) == 0 && st.st_size == 0) {
      unlink(partial.c_str());
    } else if (InterruptRequested()) {
      std::fprintf(stderr, "strova2: the part so far is kept in %s (get --resume goes on)\n",
                   partial.c_str());
    }
    return rc;
  }
  if (fsync(fd.get()) != 0) return LocalFail("cannot write", partial, errno);
  if (rename(partial.c_str(), target.c_str()) != 0) {
    return LocalFail("cannot rename " + partial + " to", target, errno);
  }
  return kExitOk;
}

}  // namespace strova
