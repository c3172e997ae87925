#pragma once
// TVaultDataFile: one vault container "vault%.3x.vlt". The container borrows
// the ZIP local header so that every stored file describes itself and the
// container can be walked from its start: the metadata entry "__META__",
// the stored files back to back, then the 4-byte end-of-data marker at the
// used size − 4. Files are only ever appended; only the metadata block and
// the marker are rewritten. The file is pre-sized beyond the used size, and
// where each stored file lies is kept in the vault index, so reading never
// walks the container.
//
// One count everywhere: the entry count of a container is its stored files,
// "__META__" not included, the same number the vault index keeps in
// datafiles.file_count.
#include "foundation/utils/exceptions.h"
#include "platform/unique_fd.h"
#include "service/zip/meta.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EVaultDataFileException, Exception);
// Every failure of the integrity walk: a damaged or cut container.
QV_DECLARE_EXCEPTION(EVaultDataIntegrity, EVaultDataFileException);

struct TVaultFileInfo {
  uint32_t CRC32 = 0;
  uint32_t Size = 0;
  std::string Name;
  uint32_t HeaderOffset = 0;  // of the entry's local header
  uint32_t FileOffset = 0;    // of its data
};

class TVaultDataFile : public TObjectEx {
  QV_OBJECT(TVaultDataFile, EVaultDataFileException)

public:
  TVaultDataFile();
  ~TVaultDataFile() override;
  TVaultDataFile(const TVaultDataFile&) = delete;
  TVaultDataFile& operator=(const TVaultDataFile&) = delete;

  // Creates the file exclusively (an existing file is never taken over),
  // writes the marker and the metadata entry: the used size is then 4138.
  // On failure the file made here is removed again.
  void CreateNew(const std::string& aFileName);

  // Opens an existing container for reading and writing with the used size
  // and the file count of the vault index, and checks its header, metadata
  // and marker. A local header where the marker should be is an append
  // whose index rows were never committed: the marker is written back there
  // (RepairedAppend tells). A version 1 container is raised to version 2 and,
  // unless it is the last container, finalised.
  bool QuickLoadFromFile(const std::string& aFileName, uint32_t aDataSize, uint32_t aFileCount, bool aLastFile);

  // Appends one entry over the marker, writes a new marker after it and
  // flushes. When a write fails, the marker is put back where it was and
  // the error is raised; the container is unchanged for the index.
  // aSync false leaves the sync to the caller (Flush), for several files
  // written before one sync.
  bool AddFile(std::string_view aName, const void* aBuffer, TVaultFileInfo& aFileInfo, uint32_t aBufferSize,
               bool aSync = true);

  // Undoes appends whose index rows were not committed: the marker goes
  // back to aDataSize − 4 and the count to aFileCount.
  void RollbackAppend(uint32_t aDataSize, uint32_t aFileCount);

  // Closes the container for good: status closed, file count, a close
  // signature in 1 … 2147483646, the used size; the container is read-only.
  void FinalizeArchive();

  // Walks up to aLimit entries from aOffset, stopping at the marker (aEOD).
  // False when fewer than 4 bytes could be read: the container ends before
  // its marker. Damage raises EVaultDataIntegrity. aOffset ends at the
  // position reached.
  bool CheckIntegrity(const std::atomic<bool>& aAbort, uint32_t& aOffset, bool& aEOD, uint32_t aLimit);

  // Makes sure that the file is at least aSize bytes long with the space
  // really reserved on disk. 0, or the system's error number (ENOSPC).
  int Reserve(uint64_t aSize);

  // Current length of the file, spare space included.
  uint64_t GetFileSize() const;
  uint64_t FileSize() const { return GetFileSize(); }
  uint32_t DataSize() const { return fDataSize; }
  uint32_t FileCount() const { return fFileCount; }
  const TZipMetaHeader& MetaData() const { return fMeta; }
  uint32_t MetaOffset() const { return fMetaOffset; }
  bool Parsed() const { return fParsed; }
  bool ReadOnly() const { return fReadOnly; }
  bool RepairedAppend() const { return fRepairedAppend; }
  // File name without folder, and the full path.
  const std::string& Name() const { return fName; }
  const std::string& FileName() const { return fFileName; }
  int Handle() const { return fStream.Get(); }
  // Syncs what was written to the disk; false (errno set) when that fails.
  bool Flush();

private:
  void WriteMetaData();
  void ReadHeader(bool aLastFile, uint32_t aFileCount);
  // All or nothing; false (errno kept) when the bytes could not be written.
  bool WriteAt(uint64_t aOffset, const void* aData, uint64_t aSize);
  // Bytes read, fewer at the end of the file.
  uint64_t ReadAt(uint64_t aOffset, void* aData, uint64_t aSize) const;
  void WriteMarker(uint32_t aOffset);

  platform::UniqueFd fStream;
  uint32_t fDataSize = 0;  // offset just after the end-of-data marker
  bool fParsed = false;
  TZipMetaHeader fMeta;
  uint32_t fMetaOffset = 0;
  std::string fName;
  std::string fFileName;
  uint32_t fFileCount = 0;
  bool fReadOnly = false;
  bool fRepairedAppend = false;
};

using TVaultDataFiles = std::vector<std::unique_ptr<TVaultDataFile>>;

} // namespace qv
