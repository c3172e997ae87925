/*
 * Moves bytes between memory and files through one positioned-stream interface. The whole-buffer
 * calls and CopyFrom are built on the virtual Read, Write and Seek, and turn a short transfer into
 * an exception. The memory stream keeps its bytes in a vector with its own position, while the
 * file stream leaves the position to the kernel's file offset. Loading or saving a file opens a
 * local TFileStream and hands it to the stream-to-stream version.
 */
#include "foundation/rtl/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qv {

// --- TStream --------------------------------------------------------------

int64_t TStream::GetSize() {
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* aBuffer, int64_t aCount) {
  // A zero count skips the virtual call. After a short read the bytes already fetched stay
  // consumed, since the position is not put back.
  if (aCount != 0 && Read(aBuffer, aCount) != aCount)
    throw EReadError("Stream read error", QV_CALLER_ADDRESS());
}

void TStream::WriteBuffer(const void* aBuffer, int64_t aCount) {
  if (aCount != 0 && Write(aBuffer, aCount) != aCount)
    throw EWriteError("Stream write error", QV_CALLER_ADDRESS());
}

int64_t TStream::CopyFrom(TStream& aSource, int64_t aCount) {
  if (aCount == 0) {
    aSource.SetPosition(0);
    aCount = aSource.Size();
  }
  // At most 1 MiB is held at once: a copy of 2.5 MiB runs in rounds of 1, 1 and 0.5 MiB.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(aCount, 1 << 20)));
  int64_t left = aCount;
  while (left > 0) {
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
    aSource.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return aCount;
}

// --- TMemoryStream --------------------------------------------------------

int64_t TMemoryStream::Read(void* aBuffer, int64_t aCount) {
  const auto size = static_cast<int64_t>(fData.size());
  if (fPosition < 0 || aCount <= 0 || fPosition >= size)
    return 0;
  const int64_t n = std::min(aCount, size - fPosition);
  std::memcpy(aBuffer, fData.data() + fPosition, static_cast<size_t>(n));
  fPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* aBuffer, int64_t aCount) {
  if (fPosition < 0 || aCount <= 0)
    return 0;
  const int64_t end = fPosition + aCount;
  // Writing inside the data overwrites without shrinking it. Growth may move the vector's storage,
  // so pointers taken from Memory() may not survive a write.
  if (end > static_cast<int64_t>(fData.size()))
    fData.resize(static_cast<size_t>(end));
  std::memcpy(fData.data() + fPosition, aBuffer, static_cast<size_t>(aCount));
  fPosition = end;
  return aCount;
}

int64_t TMemoryStream::Seek(int64_t aOffset, TSeekOrigin aOrigin) {
  switch (aOrigin) {
  case soBeginning: fPosition = aOffset; break;
  case soCurrent: fPosition += aOffset; break;
  case soEnd: fPosition = static_cast<int64_t>(fData.size()) + aOffset; break;
  }
  return fPosition;
}

void TMemoryStream::SetSize(int64_t aNewSize) {
  fData.resize(static_cast<size_t>(std::max<int64_t>(aNewSize, 0)));
  // The position must not stay beyond a shortened end, or the next write would grow the data again
  // with a gap of zeros.
  fPosition = std::min(fPosition, static_cast<int64_t>(fData.size()));
}

void TMemoryStream::Clear() {
  fData.clear();
  fData.shrink_to_fit();
  fPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& aStream) {
  aStream.SetPosition(0);
  const int64_t size = aStream.Size();
  SetSize(size);
  aStream.ReadBuffer(fData.data(), size);
  fPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& aStream) { aStream.WriteBuffer(fData.data(), GetSize()); }

void TMemoryStream::LoadFromFile(const std::string& aFileName) {
  TFileStream file(aFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& aFileName) {
  TFileStream file(aFileName, fmCreate);
  SaveToStream(file);
}

// --- TFileStream ----------------------------------------------------------

TFileStream::TFileStream(const std::string& aFileName, uint16_t aMode) : fFileName(aFileName) {
  // Comparing the masked value requires all bits of fmCreate, not just some of them.
  if ((aMode & fmCreate) == fmCreate) {
    fHandle = ::open(aFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fHandle < 0)
      throw EFCreateError(SafeFormat("Cannot create file \"%s\". %s", {aFileName, std::strerror(errno)}),
                          QV_CALLER_ADDRESS());
    return;
  }
  int flags = O_RDONLY;
  // The low two bits choose the access: fmOpenRead | fmShareDenyWrite is 0x0020, which leaves 0
  // here and so read-only.
  if ((aMode & 3) == fmOpenWrite)
    flags = O_WRONLY;
  else if ((aMode & 3) == fmOpenReadWrite)
    flags = O_RDWR;
  fHandle = ::open(aFileName.c_str(), flags | O_CLOEXEC);
  if (fHandle < 0)
    throw EFOpenError(SafeFormat("Cannot open file \"%s\". %s", {aFileName, std::strerror(errno)}),
                      QV_CALLER_ADDRESS());
}

TFileStream::~TFileStream() {
  if (fHandle >= 0)
    ::close(fHandle);
}

int64_t TFileStream::Read(void* aBuffer, int64_t aCount) {
  int64_t done = 0;
  while (done < aCount) {
    const ssize_t n = ::read(fHandle, static_cast<uint8_t*>(aBuffer) + done, static_cast<size_t>(aCount - done));
    if (n < 0 && errno == EINTR)
      continue;
    // End of file and a real error both stop here, and the caller gets the count so far;
    // ReadBuffer is what turns that into an exception.
    if (n <= 0)
      break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* aBuffer, int64_t aCount) {
  int64_t done = 0;
  while (done < aCount) {
    // The kernel may accept only part of the block, so the rest is offered again from done on.
    const ssize_t n =
        ::write(fHandle, static_cast<const uint8_t*>(aBuffer) + done, static_cast<size_t>(aCount - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t aOffset, TSeekOrigin aOrigin) {
  const int whence = aOrigin == soBeginning ? SEEK_SET : aOrigin == soCurrent ? SEEK_CUR : SEEK_END;
  return ::lseek(fHandle, aOffset, whence);
}

void TFileStream::SetSize(int64_t aNewSize) {
  if (::ftruncate(fHandle, aNewSize) != 0)
    RaiseError("SetSize: %s", {std::strerror(errno)});
  // ftruncate leaves the file offset alone, so it is pulled back here when it lies past the new
  // end.
  if (Position() > aNewSize)
    Seek(aNewSize, soBeginning);
}

} // namespace qv
