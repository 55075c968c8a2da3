#include "platform/file_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace strova {
namespace {

constexpr size_t kCopyStep = 1 << 20;

// Copies [offset, end) of `in` to the same offsets of `out` in the kernel:
// 0, the errno value of the call that failed, or ENODATA when `in` ended
// early (it shrank meanwhile).
int KernelCopyRange(int in, int out, off_t offset, off_t end) {
  while (offset < end) {
    off_t in_offset = offset;
    off_t out_offset = offset;
    const size_t want = static_cast<size_t>(end - offset < static_cast<off_t>(kCopyStep) ? end - offset
                                                                                         : kCopyStep);
    ssize_t n = copy_file_range(in, &in_offset, out, &out_offset, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENODATA;
    offset += n;
  }
  return 0;
}

// The kernel copy, extent by extent, so that the holes of a sparse file stay
// holes; false when it cannot be used for these files (nothing was written
// then), true when it ran (*err tells how).
bool KernelCopy(int in, int out, uint64_t* copied, int* err) {
  struct stat st;
  if (fstat(in, &st) != 0) return false;
  const off_t size = st.st_size;
  off_t data = size == 0 ? -1 : lseek(in, 0, SEEK_DATA);
  if (data < 0 && size != 0 && errno != ENXIO) return false;  // no extent map here
  // A first range that the kernel cannot copy between these files leaves
  // the buffer copy to do it.
  bool first = true;
  while (data >= 0 && data < size) {
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    const int failed = KernelCopyRange(in, out, data, hole);
    if (failed != 0) {
      if (first && (failed == EXDEV || failed == EINVAL || failed == ENOSYS || failed == EOPNOTSUPP)) {
        return false;
      }
      *err = failed == ENODATA ? kFsGenericFailure : FsErrorFromErrno(failed);
      return true;
    }
    first = false;
    data = hole < size ? lseek(in, hole, SEEK_DATA) : -1;
  }
  // A hole at the end is the file's size, not data.
  *err = ftruncate(out, size) == 0 ? kFsSuccess : FsErrorFromErrno(errno);
  if (*err == kFsSuccess && lseek(out, size, SEEK_SET) < 0) *err = FsErrorFromErrno(errno);
  if (*err == kFsSuccess) *copied = static_cast<uint64_t>(size);
  return true;
}

}  // namespace

int CopyFileContents(File* from, File* to, uint64_t* copied) {
  *copied = 0;
  int err = kFsSuccess;
  if (from->NativeHandle() >= 0 && to->NativeHandle() >= 0 &&
      KernelCopy(from->NativeHandle(), to->NativeHandle(), copied, &err)) {
    return err;
  }
  err = from->Seek(0);
  if (err != kFsSuccess) return err;
  auto buffer = std::make_unique<char[]>(kCopyStep);
  for (;;) {
    size_t got = 0;
    err = from->Read(buffer.get(), kCopyStep, &got);
    if (err != kFsSuccess || got == 0) return err;
    err = to->Write(buffer.get(), got);
    if (err != kFsSuccess) return err;
    *copied += got;
  }
}

}  // namespace strova
