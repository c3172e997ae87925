/*
 * Reads a file or a stream into one heap block and gives it to the object only when every byte has
 * arrived. Both loaders clear the object first, fill a local block and move it into the members as
 * their last step, so each early return leaves the object empty. Failure is reported as false.
 */
#include "service/filesystem/memoryfile.h"

#include "foundation/rtl/stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

constexpr uint32_t kBlockSize = 131072;

// Closes the descriptor on every way out of LoadFromFile; a negative one, from a failed open, is
// left alone.
struct FileHandle {
  int fd;
  ~FileHandle() {
    if (fd >= 0)
      ::close(fd);
  }
};

// One read request; a signal that interrupts it is not a failure.
ssize_t ReadOnce(int aFd, void* aBuffer, size_t aCount, off_t aOffset) {
  ssize_t n;
  do
    n = ::pread(aFd, aBuffer, aCount, aOffset);
  while (n < 0 && errno == EINTR);
  return n;
}

} // namespace

void TMemoryFile::Clear() {
  fMemory.reset();
  fSize = 0;
}

bool TMemoryFile::LoadFromFile(const std::string& aFileName) {
  Clear();
  FileHandle file{::open(aFileName.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    LogError("LoadFromFile failed! Reason: [%s] file [%s]", {std::strerror(errno), aFileName});
    return false;
  }
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  struct stat st;
  // The shift tests for 4 GiB: 4294967296 >> 32 is 1 and is refused, 4294967295 >> 32 is 0 and
  // passes, so the narrowing to 32 bits below loses nothing.
  if (::fstat(file.fd, &st) != 0 || st.st_size <= 0 || (static_cast<uint64_t>(st.st_size) >> 32) != 0)
    return false;
  const uint32_t size = static_cast<uint32_t>(st.st_size);
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]);
  if (!block)
    return false;
  uint64_t total = 0;
  ssize_t n = ReadOnce(file.fd, block.get(), size, 0);
  // One pread may return less than asked, and Linux caps it just below 2 GiB, so a short count is
  // no failure yet: the block loop starts over at offset 0.
  if (n == static_cast<ssize_t>(size)) {
    total = size;
  } else {
    LogError("ReadFile failed! Now trying ReadFileBlocks! Reason: [%s] file [%s] Size: [%d]",
             {n < 0 ? std::strerror(errno) : "short read", aFileName, size});
    while (total < size) {
      const size_t want = std::min<uint64_t>(kBlockSize, size - total);
      n = ReadOnce(file.fd, block.get() + total, want, static_cast<off_t>(total));
      if (n < 0) {
        LogError("ReadFileBlocks failed! Reason: [%s]", {std::strerror(errno)});
        return false;
      }
      // End of file before the expected size, as when the file shrank after fstat; the total check
      // below then refuses the load.
      if (n == 0)
        break;
      total += static_cast<uint64_t>(n);
    }
  }
  if (total != size)
    return false;
  fMemory = std::move(block);
  fSize = size;
  return true;
}

bool TMemoryFile::LoadFromStream(TStream& aStream) {
  Clear();
  const int64_t size = aStream.Size();
  if (size <= 0 || (static_cast<uint64_t>(size) >> 32) != 0)
    return false;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (!block)
    return false;
  aStream.SetPosition(0);
  if (aStream.Read(block.get(), size) != size)
    return false;
  fMemory = std::move(block);
  fSize = static_cast<uint32_t>(size);
  return true;
}

void TMemoryFile::SaveToFile(const std::string&) { throw Exception("Not supported yet"); }

} // namespace qv
