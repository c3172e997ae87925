#pragma once
// TResourceVault: the service's own copy of every catalogued font. Each
// stored resource is one or two files appended to the current container
// (service/zip.h) in the vault folder; the vault index vault.vlt records where
// they lie, and an entry's id is the vault id the catalogue refers to.
// Access goes through a pool of four worker slots, each with its own
// connection and read handles, under one reader/writer lock: reads run in
// parallel, appends, deletions and opening are exclusive.
//
// Containers are pre-sized (512 MiB), grown in 256 MiB steps below 1 GiB and
// finalised at 1 GiB, when a new one is started. A container or a growth that
// does not fit on the disk puts the service into its fatal state (ecDiskFull)
// before anything is written.
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"
#include "service/lettermill/resourcevault/datapool.h"
#include "service/zip.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <string>

namespace qv {

class TReadWriteLock;
class TServiceSettings;
class TVaultIntegrityThread;
struct TResourceData;

QV_DECLARE_EXCEPTION(EResourceVaultException, ELettermillModuleException);

// Sizes and waits of the vault. The defaults are the service's; tests lower
// them (SetVaultParameters) and may replace the free-space query.
struct TVaultParameters {
  uint64_t NewSize = 0x20000000;       // a new container
  uint64_t GrowSize = 0x10000000;      // one growth step
  uint64_t FinalizeSize = 0x40000000;  // a container this large is finalised when full
  uint64_t DiskMargin = 0xA00000;      // free space kept beyond a new container or growth
  uint32_t IntegrityDelay = 300000;    // ms after the start before the integrity check looks
  // Bytes available to the service on the file system of a folder; empty: statvfs.
  std::function<uint64_t(const std::string&)> FreeSpace;
  // Unix seconds for the integrity check's schedule; empty: the system clock.
  std::function<int64_t()> Now;
};

// Takes effect for vault modules made afterwards.
void SetVaultParameters(const TVaultParameters& aParameters);
TVaultParameters GetVaultParameters();

class TResourceVault : public TLettermillModule {
  QV_OBJECT(TResourceVault, EResourceVaultException)

public:
  static constexpr uint32_t cRoomReserve = 1024;

  explicit TResourceVault(TLettermillInstance& aService);
  ~TResourceVault() override;

  void LoadModule() override;
  // Opens the vault (loads the containers or makes the first), then starts
  // the integrity thread.
  void StartModule() override;
  void StopModule() override;
  void UnloadModule() override;

  // Stores a font's bytes (a second file for two-file fonts, when aData2 is
  // given with a size) and returns its vault id.
  int32_t AddResource(const void* aData1, const void* aData2, uint32_t aSize2, uint32_t aSize1);
  // One font's bytes for AddResources (Data2 and Size2 as for AddResource).
  struct TNewResource {
    const void* Data1 = nullptr;
    uint32_t Size1 = 0;
    const void* Data2 = nullptr;
    uint32_t Size2 = 0;
  };
  // Stores several fonts as AddResource does, with one sync of the vault
  // file and one index transaction for all that fit the open vault file
  // (more when they need another); their vault ids in order. On a failure
  // the fonts stored so far stay, and the error is raised.
  std::vector<int32_t> AddResources(const std::vector<TNewResource>& aItems);
  // The stored bytes in new buffers; false for an unknown or deleted entry.
  bool GetResourceInMem(int32_t aVaultId, std::unique_ptr<uint8_t[]>& aBuffer1, uint32_t& aSize2, uint32_t& aSize1,
                        std::unique_ptr<uint8_t[]>& aBuffer2);
  // The same read straight into byte strings (aFile2 empty for an entry of
  // one file), for bytes that travel on as a string.
  bool GetResourceInMem(int32_t aVaultId, std::string& aFile1, std::string& aFile2);
  // Writes the stored files into aFolder (rsSaved) or hands the bytes over
  // (rsBlobs: with aInMemoryOnly, or when writing failed). Names:
  // aFileName (a second file with ".pfb"), else "cache_%.8xa.dat" and
  // "cache_%.8xb.dat", made unique with "(n)" before the extension.
  void GetResourceByPath(int32_t aVaultId, const std::string& aFolder, TResourceData& aData, bool aInMemoryOnly,
                         const std::string& aFileName);
  // Marks the entry's files deleted; their bytes stay in the container.
  void DeleteResource(int32_t aVaultId);

  // Inspection for tests and status.
  std::size_t DataFileCount();
  TVaultIntegrityThread& Integrity() { return *fIntegrity; }
  const std::string& Folder() const { return fFolder; }

private:
  // Reads an entry's files, each into the block aPlace gives for its index
  // (0 or 1) and size; false for an unknown or deleted first file.
  bool ReadEntry(int32_t aVaultId, const std::function<uint8_t*(int, uint32_t)>& aPlace);
  void OpenVault(TVaultWorkerData& aSlot);
  void CreateDataFile(TVaultWorkerData& aSlot, const std::string& aName);
  // Raises EDiskFullException (and sets the fatal state) when aSize and the
  // margin do not fit on the vault's disk.
  void DiskCheck(uint64_t aSize);
  [[noreturn]] void DiskFull();
  TVaultDataFile& GetDataFileForWrite(TVaultWorkerData& aSlot, uint64_t aBytes);
  void AddToSlots(TVaultDataFile& aFile);
  // Cuts what was appended since the sizes given, after a failed write.
  void UndoAppend(TVaultDataFile& aFile, uint32_t aSizeBefore, uint32_t aCountBefore);

  std::unique_ptr<TVaultWorkerDataPool> fAccessPool;
  std::unique_ptr<TReadWriteLock> fRWLock;
  TVaultDataFiles fDataFiles;
  std::unique_ptr<TVaultIntegrityThread> fIntegrity;
  TServiceSettings* fSettings = nullptr;
  TVaultParameters fParameters;
  std::string fFolder;  // with a trailing '/'
};

// The unit's initialisation procedure: registers TResourceVault as a module
// at priority 50.
void LettermillResourceVaultUnit(TInitializerEvent aEvent);

} // namespace qv
