/*
 * Copies files with a byte-for-byte check, and answers small questions about folders, paths and
 * SQLite companion files. CopyFileVerified moves the data through ReadFull and WriteFull in kChunk
 * pieces, flushes and closes the target, then has Compare read both files again from the start.
 * Failed system calls on that path travel as std::system_error carrying the errno value, which
 * callers turn into text with SystemErrorText.
 */
#include "configutil/lmxcpl/filecopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace qv::lmxcpl {

namespace {

constexpr size_t kChunk = 1 << 20;

class TFd {
public:
  explicit TFd(int aFd) : fFd(aFd) {}
  ~TFd() {
    if (fFd >= 0)
      ::close(fFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fFd; }
  // Hands the descriptor over and forgets it, so that the destructor does not close it a second
  // time.
  int Release() {
    const int fd = fFd;
    fFd = -1;
    return fd;
  }

private:
  int fFd;
};

[[noreturn]] void ThrowErrno(int aError, const std::string& aWhat) {
  throw std::system_error(aError, std::generic_category(), aWhat);
}

// Reads up to aSize bytes, fewer only at the end of the file.
size_t ReadFull(int aFd, char* aBuffer, size_t aSize, const std::string& aPath) {
  // read may return fewer bytes than asked before the end; looping makes a short result mean end
  // of file, which the loops in Compare and CopyFileVerified rely on.
  size_t done = 0;
  while (done < aSize) {
    const ssize_t n = ::read(aFd, aBuffer + done, aSize - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ThrowErrno(errno, aPath);
    }
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void WriteFull(int aFd, const char* aBuffer, size_t aSize, const std::string& aPath) {
  size_t done = 0;
  while (done < aSize) {
    const ssize_t n = ::write(aFd, aBuffer + done, aSize - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ThrowErrno(errno, aPath);
    }
    done += static_cast<size_t>(n);
  }
}

void Compare(const std::string& aSource, const std::string& aTarget) {
  TFd source(::open(aSource.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.Get() < 0)
    ThrowErrno(errno, aSource);
  TFd target(::open(aTarget.c_str(), O_RDONLY | O_CLOEXEC));
  if (target.Get() < 0)
    ThrowErrno(errno, aTarget);
  std::unique_ptr<char[]> a(new char[kChunk]);
  std::unique_ptr<char[]> b(new char[kChunk]);
  for (;;) {
    const size_t na = ReadFull(source.Get(), a.get(), kChunk, aSource);
    const size_t nb = ReadFull(target.Get(), b.get(), kChunk, aTarget);
    // Lengths are compared first, so memcmp never looks at bytes left from an earlier chunk. A
    // file of exactly 2 MiB gives 1048576, 1048576 and then 0 bytes, and that empty round ends the
    // loop.
    if (na != nb || std::memcmp(a.get(), b.get(), na) != 0)
      ThrowErrno(EIO, aTarget);
    if (na < kChunk)
      return;
  }
}

bool EndsWithNoCase(std::string_view aText, std::string_view aEnd) {
  if (aText.size() < aEnd.size())
    return false;
  return std::equal(aEnd.begin(), aEnd.end(), aText.end() - static_cast<std::ptrdiff_t>(aEnd.size()),
                    [](char x, char y) {
                      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                      return lower(x) == lower(y);
                    });
}

} // namespace

void CopyFileVerified(const std::string& aSource, const std::string& aTarget, bool aReplace,
                      const TCopyProgress& aProgress) {
  TFd source(::open(aSource.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.Get() < 0)
    ThrowErrno(errno, aSource);
  struct stat st{};
  if (::fstat(source.Get(), &st) != 0)
    ThrowErrno(errno, aSource);
  if (!S_ISREG(st.st_mode))
    ThrowErrno(EINVAL, aSource);
  // Without aReplace, O_EXCL makes an existing target fail at open, outside the try below, so the
  // unlink there does not reach it.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (aReplace ? O_TRUNC : O_EXCL);
  // A new file gets the source's read and write bits, less the umask; a replaced file keeps the
  // mode it had.
  TFd target(::open(aTarget.c_str(), flags, st.st_mode & 0666));
  if (target.Get() < 0)
    ThrowErrno(errno, aTarget);
  // From here on a failure leaves no partial copy behind; a replaced file is
  // gone either way.
  try {
    const int64_t total = st.st_size;
    int64_t done = 0;
    if (aProgress)
      aProgress(0, total);
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
      const size_t n = ReadFull(source.Get(), buffer.get(), kChunk, aSource);
      WriteFull(target.Get(), buffer.get(), n, aTarget);
      done += static_cast<int64_t>(n);
      if (aProgress)
        aProgress(done, total);
      if (n < kChunk)
        break;
    }
    if (::fsync(target.Get()) != 0)
      ThrowErrno(errno, aTarget);
    // A late write error can surface at close, so its result is checked before the copy is
    // compared.
    if (::close(target.Release()) != 0)
      ThrowErrno(errno, aTarget);
    Compare(aSource, aTarget);
  } catch (...) {
    ::unlink(aTarget.c_str());
    throw;
  }
}

std::vector<std::string> ListFiles(const std::string& aFolder, std::string_view aExtension) {
  std::vector<std::string> files;
  std::error_code ec;
  const std::string folder = IncludeTrailingDelimiter(aFolder);
  // A folder that cannot be opened gives an empty list, not an exception.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Kept apart from ec, so that an entry whose type cannot be read is skipped without ending the
    // loop.
    std::error_code ecType;
    if (it->is_regular_file(ecType) && EndsWithNoCase(name, aExtension))
      files.push_back(folder + name);
  }
  // Directory order is unspecified; sorting gives the same byte order each time.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> TravellingJournals(const std::string& aDatabase) {
  // The -shm file is left out: it is SQLite's shared memory index of the -wal file and is rebuilt
  // from it.
  return {aDatabase + "-journal", aDatabase + "-wal"};
}

std::vector<std::string> AllJournals(const std::string& aDatabase) {
  return {aDatabase + "-journal", aDatabase + "-wal", aDatabase + "-shm"};
}

std::vector<std::string> WithJournals(const std::vector<std::string>& aDatabases) {
  std::vector<std::string> files;
  for (const std::string& database : aDatabases) {
    files.push_back(database);
    for (const std::string& journal : TravellingJournals(database)) {
      struct stat st{};
      if (::stat(journal.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        files.push_back(journal);
    }
  }
  return files;
}

bool SameFile(const std::string& aPath1, const std::string& aPath2) {
  struct stat a{};
  struct stat b{};
  // Two equal paths to a missing file still give false, as stat must succeed for both.
  if (aPath1.empty() || aPath2.empty() || ::stat(aPath1.c_str(), &a) != 0 || ::stat(aPath2.c_str(), &b) != 0)
    return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string IncludeTrailingDelimiter(std::string aPath) {
  if (!aPath.empty() && aPath.back() != '/')
    aPath += '/';
  return aPath;
}

std::string ExcludeTrailingDelimiter(std::string aPath) {
  // Stops at one character so that the root stays "/"; "/a//" becomes "/a".
  while (aPath.size() > 1 && aPath.back() == '/')
    aPath.pop_back();
  return aPath;
}

std::string ExtractFileName(const std::string& aPath) {
  // "/data/a.db" gives "a.db", and a path ending in a slash gives an empty name.
  const size_t slash = aPath.rfind('/');
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

std::string SystemErrorText(int aError) { return std::system_category().message(aError); }

} // namespace qv::lmxcpl
