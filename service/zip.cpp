/*
 * Keeps a vault container: a run of ZIP local entries, the first holding the metadata, closed by a
 * four-byte end marker. fDataSize counts the used bytes including that marker, so the next entry
 * starts at fDataSize - 4 and overwrites it. CreateNew or QuickLoadFromFile must succeed before
 * AddFile accepts anything, and FinalizeArchive ends the writing by marking the metadata closed.
 * The caller supplies size and file count on loading, and ReadHeader checks the file against them.
 * CheckIntegrity walks the entries in portions.
 */
#include "service/zip.h"

#include "foundation/hashing/crc32.h"
#include "platform/byteorder.h"
#include "service/lettermill/main.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

namespace qv {

namespace {

std::string BaseName(const std::string& aFileName) {
  const std::size_t slash = aFileName.find_last_of('/');
  return slash == std::string::npos ? aFileName : aFileName.substr(slash + 1);
}

// The engine is shared and not thread-safe by itself, hence the lock. The upper bound keeps the
// value positive when it is held as a signed 32-bit number.
uint32_t NewCloseSignature() {
  // 0 means "not finalised" in the vault index, so it is never drawn.
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard guard(lock);
  return std::uniform_int_distribution<uint32_t>(1, 2147483646u)(engine);
}

} // namespace

TVaultDataFile::TVaultDataFile() = default;

TVaultDataFile::~TVaultDataFile() = default;

// Writes the whole range or fails, going on after short writes and interrupted calls. On failure
// errno holds the reason, which AddFile puts in its message; part of the range may have been
// written.
bool TVaultDataFile::WriteAt(uint64_t aOffset, const void* aData, uint64_t aSize) {
  const auto* data = static_cast<const uint8_t*>(aData);
  while (aSize > 0) {
    const ssize_t n = ::pwrite(fStream.Get(), data, aSize, static_cast<off_t>(aOffset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // A write of nothing sets no errno, so one is supplied; without it the caller would report a
      // stale reason.
      if (n == 0)
        errno = EIO;
      return false;
    }
    data += n;
    aOffset += static_cast<uint64_t>(n);
    aSize -= static_cast<uint64_t>(n);
  }
  return true;
}

// Returns the bytes actually read. End of file and a read error both show as a short count, so
// callers compare it with what they asked for.
uint64_t TVaultDataFile::ReadAt(uint64_t aOffset, void* aData, uint64_t aSize) const {
  auto* data = static_cast<uint8_t*>(aData);
  uint64_t done = 0;
  while (done < aSize) {
    const ssize_t n = ::pread(fStream.Get(), data + done, aSize - done, static_cast<off_t>(aOffset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<uint64_t>(n);
  }
  return done;
}

bool TVaultDataFile::Flush() {
  return ::fsync(fStream.Get()) == 0;
}

// Flushed at once, because the marker decides where the container ends when it is next loaded.
void TVaultDataFile::WriteMarker(uint32_t aOffset) {
  uint8_t marker[4];
  platform::PutLE32(marker, cZipEndOfDataSignature);
  if (!WriteAt(aOffset, marker, sizeof marker) || !Flush())
    RaiseError("Failed to write End-of-file marker");
}

// The size on disk, which may exceed fDataSize after Reserve; 0 without an open file or when the
// query fails.
uint64_t TVaultDataFile::GetFileSize() const {
  struct stat st;
  if (!fStream || ::fstat(fStream.Get(), &st) != 0)
    return 0;
  return static_cast<uint64_t>(st.st_size);
}

// Returns 0 or an error number directly, as posix_fallocate does; errno is not the place to look.
// The file grows, but fDataSize and the marker stay where they are.
int TVaultDataFile::Reserve(uint64_t aSize) {
  const uint64_t current = GetFileSize();
  if (aSize <= current)
    return 0;
  // Reserves the blocks, unlike a size change, so later appends into the
  // spare space cannot meet a full disk.
  return ::posix_fallocate(fStream.Get(), static_cast<off_t>(current), static_cast<off_t>(aSize - current));
}

void TVaultDataFile::CreateNew(const std::string& aFileName) {
  fFileName = aFileName;
  fName = BaseName(aFileName);
  // O_EXCL refuses an existing file, so the cleanup below can only remove one made by this call.
  fStream.Reset(::open(aFileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fStream)
    RaiseError("Cannot create vault file \"%s\": %s", {aFileName, std::strerror(errno)});
  try {
    // An empty container is just its marker: with fDataSize 4 the first entry lands at offset 0.
    WriteMarker(0);
    fDataSize = 4;
    fFileCount = 0;
    // Zero means no metadata entry yet, which makes WriteMetaData append one instead of
    // overwriting in place.
    fMetaOffset = 0;
    fReadOnly = false;
    fMeta = TZipMetaHeader();
    fMeta.Version = 2;
    fMeta.Created = static_cast<int64_t>(std::time(nullptr));
    TGUID guid;
    NewRandomGUID(guid);
    fMeta.GUID = guid.Bytes;
    fMeta.Status = zmsActive;
    // Set before WriteMetaData, since AddFile refuses an unparsed container.
    fParsed = true;
    WriteMetaData();
  } catch (...) {
    // The file is ours (made exclusively): a half-made container would
    // block every later attempt under the same name.
    fParsed = false;
    fStream.Reset();
    ::unlink(aFileName.c_str());
    throw;
  }
}

// Failures are raised, so a return is always true. aDataSize and aFileCount are the caller's
// record of the container and are taken as the state to check against. fParsed stays false until
// the header has passed, which keeps AddFile out after a failed load.
bool TVaultDataFile::QuickLoadFromFile(const std::string& aFileName, uint32_t aDataSize, uint32_t aFileCount,
                                       bool aLastFile) {
  fFileName = aFileName;
  fName = BaseName(aFileName);
  fParsed = false;
  fRepairedAppend = false;
  fStream.Reset(::open(aFileName.c_str(), O_RDWR | O_CLOEXEC));
  if (!fStream)
    RaiseError("Cannot open vault file \"%s\": %s", {aFileName, std::strerror(errno)});
  fDataSize = aDataSize;
  fFileCount = aFileCount;
  ReadHeader(aLastFile, aFileCount);
  return true;
}

// Checks the first entry, loads the metadata from it, then compares the end marker with fDataSize.
// It may also write: an unfinished append is cut off, and version 1 metadata is raised to version
// 2.
void TVaultDataFile::ReadHeader(bool aLastFile, uint32_t aFileCount) {
  uint8_t raw[cZipLocalHeaderSize];
  const uint64_t got = ReadAt(0, raw, sizeof raw);
  // Four bytes are enough to judge the signature, so a foreign file is reported as such even when
  // it is shorter than a full header.
  if (got < 4)
    RaiseError("Archive is corrupted (unexpected end of file");
  const TZipLocalHeader header = TZipLocalHeader::Unpack(raw);
  if (header.Signature != cZipLocalHeaderSignature)
    RaiseError("Archive \"%s\" is corrupted (unexpected signature \"0x%.8x\") at offset 0x%.8x",
               {fName, header.Signature, 0});
  if (got < sizeof raw)
    RaiseError("Archive is corrupted (unexpected end of file");
  // Checked before the name is allocated and read, so a damaged length cannot ask for more than
  // the limit.
  if (header.NameLength > cZipMaxNameLength)
    RaiseError("Archive is corrupted (filename too long)");
  std::string name(header.NameLength, '\0');
  if (ReadAt(cZipLocalHeaderSize, name.data(), name.size()) < name.size())
    RaiseError("Archive is corrupted (unexpected end of file");
  if (name != cZipMetaName)
    RaiseError("Archive is not a valid vault file");
  if (header.StoredSize != cZipMetaSize)
    RaiseError("Archive is either corrupted or a newer version");
  const uint32_t metaOffset = cZipLocalHeaderSize + header.NameLength + header.ExtraLength;
  uint8_t block[cZipMetaSize];
  if (ReadAt(metaOffset, block, sizeof block) < sizeof block)
    RaiseError("Archive is corrupted (unexpected end of file)");
  fMeta = TZipMetaHeader::Unpack(block);
  fMetaOffset = metaOffset;
  if (fMeta.Version != 1 && fMeta.Version != 2)
    RaiseError("Archive is in newer (unsupported) format)");
  fReadOnly = fMeta.Status == zmsClosed;

  // The marker must stand where the index says the used part ends.
  const uint64_t smallest = uint64_t{metaOffset} + cZipMetaSize + 4;
  // The file may be larger than fDataSize because of reserved space, but not smaller. The lower
  // bound leaves room for the metadata and a marker, and keeps fDataSize - 4 from wrapping.
  if (fDataSize < smallest || fDataSize > GetFileSize())
    RaiseError("Archive is corrupted (EOD marker not at expected position)");
  uint8_t marker[4];
  if (ReadAt(fDataSize - 4, marker, sizeof marker) < sizeof marker)
    RaiseError("Archive is corrupted (unexpected end of file)");
  const uint32_t found = platform::GetLE32(marker);
  // An append puts its header over the old marker. With a recorded size of 1000, a local header
  // signature at offset 996 means an entry was begun that the record does not include.
  if (found == cZipLocalHeaderSignature && !fReadOnly) {
    // An append whose index rows were never committed (a crash between the
    // write and the commit): what follows is not part of the container.
    LogWarning("Vault file \"%s\" holds an uncommitted append at offset 0x%.8x; cutting it off", {fName, fDataSize - 4});
    WriteMarker(fDataSize - 4);
    fRepairedAppend = true;
  } else if (found != cZipEndOfDataSignature) {
    RaiseError("Archive is corrupted (EOD marker not at expected position)");
  }
  fParsed = true;

  if (fMeta.Version == 1) {
    fMeta.Version = 2;
    WriteMetaData();
    // A version 1 container that is not the last one and still open is closed here, so the count
    // check below then compares the value just written.
    if (!aLastFile && !fReadOnly) {
      fFileCount = aFileCount;
      FinalizeArchive();
    }
  }
  if (fReadOnly && fMeta.FileCount != aFileCount)
    RaiseError("Finalized vault file \"%s\" does not contain the expected amount of files", {fName});
}

// Appends one uncompressed entry and fills aFileInfo with where it landed. fDataSize and
// fFileCount change only after the writes succeed, so a failed call leaves them at their old
// values. With aSync false the data is not flushed here, and a later crash may lose it.
bool TVaultDataFile::AddFile(std::string_view aName, const void* aBuffer, TVaultFileInfo& aFileInfo,
                             uint32_t aBufferSize, bool aSync) {
  if (!fParsed)
    RaiseError("Cannot add files to an unparsed Vault Archive!");
  if (fReadOnly)
    RaiseError("Cannot write to a read only Vault file!");
  const bool isMeta = aName == cZipMetaName;
  // Keeps the metadata first: CreateNew adds it before any other entry, and ReadHeader expects it
  // at offset 0.
  if (fMetaOffset == 0 && !isMeta)
    RaiseError("Cannot write to a Vault file that does not have meta data assigned!");
  if (aName.size() > cZipMaxNameLength)
    RaiseError("Cannot add a file whose name takes more than 255 bytes");
  if (aBufferSize > 0 && !aBuffer)
    RaiseError("Cannot add a file without data");

  // The new header takes the old marker's place. With fDataSize 1000, a 30-byte header, a 10-byte
  // name and 100 bytes of data, the header goes to 996, the data to 1036 and the marker to 1136,
  // and the new size is 1140. The sums are 64-bit, so the limit check sees the true value.
  const uint64_t headerOffset = fDataSize - 4;
  const uint64_t fileOffset = headerOffset + cZipLocalHeaderSize + aName.size();
  const uint64_t newDataSize = fileOffset + aBufferSize + 4;
  // Offsets in the index and in the metadata are 32-bit.
  if (newDataSize > UINT32_MAX)
    RaiseError("Cannot add %u bytes to vault file \"%s\": it would pass 4 GiB", {aBufferSize, fName});

  TZipLocalHeader header;
  header.CRC32 = aBufferSize ? TCRC32Hash::HashValue(aBuffer, aBufferSize) : 0;
  header.StoredSize = aBufferSize;
  header.OriginalSize = aBufferSize;
  header.NameLength = static_cast<uint16_t>(aName.size());
  std::vector<uint8_t> head(cZipLocalHeaderSize + aName.size());
  header.Pack(head.data());
  std::memcpy(head.data() + cZipLocalHeaderSize, aName.data(), aName.size());
  uint8_t marker[4];
  platform::PutLE32(marker, cZipEndOfDataSignature);

  // The header goes in first and the marker last, the pattern that ReadHeader recognises as an
  // unfinished append.
  if (!WriteAt(headerOffset, head.data(), head.size()) || !WriteAt(fileOffset, aBuffer, aBufferSize) ||
      !WriteAt(fileOffset + aBufferSize, marker, sizeof marker) || (aSync && !Flush())) {
    // Copied now, because putting the marker back may change errno.
    const std::string reason = std::strerror(errno);
    // The old marker goes back, so the container still ends where the index
    // says; its block was written before, so this write needs no new space.
    try {
      WriteMarker(static_cast<uint32_t>(headerOffset));
    } catch (const Exception&) {
    }
    RaiseError("Failed to write to vault file \"%s\": %s", {fName, reason});
  }
  fDataSize = static_cast<uint32_t>(newDataSize);
  // The metadata entry is left out, so fFileCount counts only the files added to the vault.
  if (!isMeta)
    ++fFileCount;
  aFileInfo.CRC32 = header.CRC32;
  aFileInfo.Size = aBufferSize;
  aFileInfo.Name = std::string(aName);
  aFileInfo.HeaderOffset = static_cast<uint32_t>(headerOffset);
  aFileInfo.FileOffset = static_cast<uint32_t>(fileOffset);
  return true;
}

// Takes back appends made since the container had size aDataSize, which must be a size it really
// had, so that aDataSize - 4 is an entry boundary. The bytes behind the marker stay on disk until
// later appends overwrite them. A size not below the current one changes nothing.
void TVaultDataFile::RollbackAppend(uint32_t aDataSize, uint32_t aFileCount) {
  if (aDataSize >= fDataSize)
    return;
  // Written before the fields change, so if this raises, they still describe the longer container.
  WriteMarker(aDataSize - 4);
  fDataSize = aDataSize;
  fFileCount = aFileCount;
}

void TVaultDataFile::WriteMetaData() {
  uint8_t block[cZipMetaSize];
  fMeta.Pack(block);
  // Once its place is known the block is rewritten there; its fixed size means no later entry
  // moves.
  if (fMetaOffset != 0) {
    if (!WriteAt(fMetaOffset, block, sizeof block) || !Flush())
      RaiseError("Failed to finalize vault file");
    return;
  }
  TVaultFileInfo info;
  AddFile(cZipMetaName, block, info, cZipMetaSize);
  fMetaOffset = info.FileOffset;
}

void TVaultDataFile::FinalizeArchive() {
  // Kept so that a failed write does not leave the object claiming to be closed while fReadOnly
  // still allows appends.
  const TZipMetaHeader before = fMeta;
  fMeta.Status = zmsClosed;
  fMeta.FileCount = fFileCount;
  fMeta.CloseSig = NewCloseSignature();
  // The block is overwritten in place, so this size is still right after the write.
  fMeta.DataSize = fDataSize;
  try {
    WriteMetaData();
  } catch (...) {
    fMeta = before;
    throw;
  }
  fReadOnly = true;
}

// Checks up to aLimit entries from aOffset and moves aOffset past each good one, so a caller can
// go on with the same variable until aEOD is set. A true result with aEOD false means the limit or
// an abort ended the walk; false means fewer than four bytes could be read. Structural damage
// throws, with aOffset still at the bad entry. Only the layout is checked; the data is not
// compared with its CRC32.
bool TVaultDataFile::CheckIntegrity(const std::atomic<bool>& aAbort, uint32_t& aOffset, bool& aEOD, uint32_t aLimit) {
  aEOD = false;
  for (uint32_t walked = 0; walked < aLimit && !aAbort.load(); ++walked) {
    uint8_t raw[cZipLocalHeaderSize];
    const uint64_t got = ReadAt(aOffset, raw, sizeof raw);
    if (got < 4)
      return false;
    const uint32_t signature = platform::GetLE32(raw);
    if (signature == cZipEndOfDataSignature) {
      // An early marker would hide every entry behind it.
      if (uint64_t{aOffset} + 4 != fDataSize)
        throw EVaultDataIntegrity(SafeFormat("Vault file \"%s\" is corrupted (end-of-data marker at offset 0x%.8x, "
                                             "expected at 0x%.8x)",
                                             {fName, aOffset, fDataSize - 4}));
      aEOD = true;
      break;
    }
    if (signature != cZipLocalHeaderSignature) {
      const std::string text = SafeFormat("Vault file \"%s\" is corrupted (unexpected signature \"0x%.8x\") at offset 0x%.8x",
                                          {fName, signature, aOffset});
      LogError(text);
      throw EVaultDataIntegrity(text);
    }
    if (got < sizeof raw)
      throw EVaultDataIntegrity("Archive is corrupted (unexpected end of file");
    const TZipLocalHeader header = TZipLocalHeader::Unpack(raw);
    if (header.NameLength > cZipMaxNameLength)
      throw EVaultDataIntegrity("Archive is corrupted (filename too long)");
    // Summed in 64 bits, so a damaged StoredSize cannot wrap round to a plausible end.
    const uint64_t dataOffset = uint64_t{aOffset} + cZipLocalHeaderSize + header.NameLength + header.ExtraLength;
    const uint64_t end = dataOffset + header.StoredSize;
    // Four bytes must remain for the marker. This also keeps end within 32 bits for the cast
    // below.
    if (end + 4 > fDataSize)
      throw EVaultDataIntegrity(SafeFormat("Vault file \"%s\" is corrupted (entry at offset 0x%.8x runs past the used size)",
                                           {fName, aOffset}));
    // Only a walk that starts at the beginning checks the metadata entry; it also reloads fMeta
    // from disk.
    if (aOffset == 0) {
      std::string name(header.NameLength, '\0');
      if (ReadAt(cZipLocalHeaderSize, name.data(), name.size()) < name.size())
        throw EVaultDataIntegrity("Archive is corrupted (unexpected end of file");
      if (name != cZipMetaName)
        throw EVaultDataIntegrity("Archive is not a valid vault file");
      if (header.StoredSize != cZipMetaSize)
        throw EVaultDataIntegrity("Archive is either corrupted or a newer version");
      uint8_t block[cZipMetaSize];
      if (ReadAt(dataOffset, block, sizeof block) < sizeof block)
        throw EVaultDataIntegrity("Archive is corrupted (unexpected end of file)");
      fMeta = TZipMetaHeader::Unpack(block);
    }
    aOffset = static_cast<uint32_t>(end);
  }
  return true;
}

} // namespace qv
