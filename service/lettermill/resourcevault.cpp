/*
 * Stores font resources by appending their bytes to container files in the vault folder and
 * recording each one in an SQLite index. Requests lease one of four worker slots, each with its
 * own database connection and read handles, and then enter a shared read/write lock: adding and
 * deleting take the write side, reading the read side. An add first makes room in the newest
 * container, appends the bytes, then commits the index rows; if a step fails, the container's end
 * is set back. Reads go from a vault id through the index to an offset in a container, and end in
 * memory or in newly written files. Opening the vault checks each container against its index row
 * before the integrity thread starts.
 */
#include "service/lettermill/resourcevault.h"

#include "foundation/streams/substream.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/filehelpers.h"
#include "protocol/qvlmxapi/commands/handshake/packets.h"
#include "protocol/tanglewood/errorcodes.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/resourcevault/integrity.h"
#include "service/lettermill/settings.h"
#include "service/lettermill/settings/dbsettings.h"
#include "service/tanglewood/fontoperator.h"
#include "service/threading/readwritelock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace qv {

namespace {

// Guards gParameters, which is handed in and out by copy only.
std::mutex gParametersLock;
TVaultParameters gParameters;

// Stream names written both into the container and into the index rows: the first for a resource's
// main file, the second for the companion of a two-file resource.
constexpr const char* cStream1 = "%stream%a";
constexpr const char* cStream2 = "%stream%b";
constexpr const char* cDeletedItem = "Hey! you are requesting an item from the vault that was deleted!!!!";

// The mount point of the file system that holds a folder: what the user
// knows as the disk.
std::string MountPointOf(const std::string& aPath) {
  // Worked example with a disk mounted at /data: "/data/app/vault/" loses its trailing slash, then
  // the loop climbs over /data/app to /data and stops there, because "/" is on another device. If
  // the folder itself cannot be queried, its normalised path is returned instead.
  std::error_code ec;
  fs::path path = fs::absolute(fs::path(aPath), ec).lexically_normal();
  // A path ending in a slash has an empty last component, so one parent_path() only drops the
  // slash; without this the first step of the climb would be wasted on the same folder.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
    path = path.parent_path();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return path.string();
  const dev_t device = st.st_dev;
  while (path != path.root_path()) {
    const fs::path parent = path.parent_path();
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device)
      break;
    path = parent;
  }
  return path.string();
}

// Counts f_bavail, the blocks open to unprivileged processes, in units of f_frsize. The cast comes
// before the multiplication so that the product is formed in 64 bits: 1000 blocks of 4096 bytes
// give 4096000.
uint64_t StatvfsFreeSpace(const std::string& aFolder) {
  struct statvfs sv;
  if (::statvfs(aFolder.c_str(), &sv) != 0)
    TResourceVault::RaiseError("Cannot query the free disk space of \"%s\": %s", {aFolder, std::strerror(errno)});
  return static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
}

// A transaction that must commit: a failing begin or commit raises, and
// leaving the scope without a commit rolls back.
class TVaultTransaction {
public:
  // When the begin fails the constructor throws, so the destructor does not run and no rollback is
  // tried.
  explicit TVaultTransaction(TSQLite3Connection& aConn) : fConn(aConn) {
    if (!fConn.BeginTransaction())
      TResourceVault::RaiseError("Failed to execute query: %s", {fConn.GetLastError()});
  }
  // Often runs while another exception is unwinding, where a second one leaving the destructor
  // would end the process; hence the catch-all. After a successful commit no transaction is open
  // and nothing happens.
  ~TVaultTransaction() {
    try {
      if (fConn.Transacting())
        fConn.Rollback();
    } catch (...) {
      // The rollback's own failure is in the connection's last error.
    }
  }
  TVaultTransaction(const TVaultTransaction&) = delete;
  TVaultTransaction& operator=(const TVaultTransaction&) = delete;

  void Commit() {
    if (!fConn.Commit())
      TResourceVault::RaiseError("Failed to execute query: %s", {fConn.GetLastError()});
  }

private:
  TSQLite3Connection& fConn;
};

// Writes one file that must not exist yet; readable by every local user
// (previews are open to all), writable by the service only. False with errno
// set; nothing is left behind.
bool WriteNewFile(const std::string& aPath, const uint8_t* aData, uint32_t aSize) {
  // O_EXCL makes the open fail with EEXIST when the name is taken, and GetResourceByPath depends
  // on that errno to try another name. This early return does not unlink, since the file there
  // belongs to someone else.
  platform::UniqueFd fd(::open(aPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd)
    return false;
  // The mode given to open() is reduced by the process umask, so it is set again explicitly.
  bool ok = ::fchmod(fd.Get(), 0644) == 0;
  // write() may take only part of the data, so the loop goes on from what is done and repeats a
  // call interrupted by a signal. With aSize 0 it does not run and an empty file results.
  for (uint32_t done = 0; ok && done < aSize;) {
    const ssize_t n = ::write(fd.Get(), aData + done, aSize - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // A return of zero does not set errno, so a value is supplied for the caller's message.
      if (n == 0)
        errno = EIO;
      ok = false;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  // Closed by hand because close() can still report a write error, which the descriptor's
  // destructor could not pass on. Release() gives up ownership first, so it is not closed twice.
  if (ok && ::close(fd.Release()) != 0)
    ok = false;
  if (!ok) {
    // Closing and unlinking may overwrite errno, so the first error is kept and put back for the
    // caller.
    const int error = errno;
    fd.Reset();
    ::unlink(aPath.c_str());
    errno = error;
  }
  return ok;
}

// Names with lower-case hexadecimal numbers: "vault%.3x.vlt", "cache_%.8xa.dat".
std::string HexName(const char* aFormat, uint32_t aNumber) {
  // For example "vault%03x.vlt" with 10 gives "vault00a.vlt", and "cache_%08xa.dat" with 255 gives
  // "cache_000000ffa.dat", where the last "a" is the file letter and not a digit. The format must
  // consume exactly one unsigned number, and the result is cut at 63 characters.
  char text[64];
  std::snprintf(text, sizeof text, aFormat, aNumber);
  return text;
}

// Replaces the extension or appends one: "font.pfm" with ".pfb" becomes "font.pfb". A dot before
// the last slash belongs to a folder, so "dir.v2/font" becomes "dir.v2/font.pfb".
std::string WithExtension(const std::string& aFileName, const char* aExtension) {
  const std::size_t slash = aFileName.find_last_of('/');
  const std::size_t dot = aFileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return aFileName + aExtension;
  return aFileName.substr(0, dot) + aExtension;
}

} // namespace

// A vault copies these values when it is constructed, so a change made here later does not reach
// an existing one.
void SetVaultParameters(const TVaultParameters& aParameters) {
  std::lock_guard guard(gParametersLock);
  gParameters = aParameters;
}

TVaultParameters GetVaultParameters() {
  std::lock_guard guard(gParametersLock);
  return gParameters;
}

// ---------------------------------------------------------------------------

TResourceVault::TResourceVault(TLettermillInstance& aService)
    : TLettermillModule(aService), fParameters(GetVaultParameters()), fFolder(ServiceFolder(TServiceFolder::sfVault)) {
  // The integrity thread is given references to the pool and the lock, so both must exist before
  // it and outlive it; the destructor takes them down in the matching order.
  fAccessPool = std::make_unique<TVaultWorkerDataPool>();
  for (int32_t i = 0; i < 4; ++i)
    fAccessPool->Add(std::make_unique<TVaultWorkerData>(i));
  fRWLock = std::make_unique<TReadWriteLock>();
  fIntegrity = std::make_unique<TVaultIntegrityThread>(*fAccessPool, *fRWLock, aService, fParameters.IntegrityDelay,
                                                       fParameters.Now);
}

TResourceVault::~TResourceVault() {
  // The thread goes first because it refers to the pool and the lock.
  fIntegrity.reset();
  fAccessPool.reset();  // the slots' read handles before their containers
  fDataFiles.clear();
  fRWLock.reset();
}

void TResourceVault::LoadModule() {
  fSettings = &fService->GetModule<TServiceSettings>();
  fIntegrity->SetServiceObjects(&fSettings->Settings());
}

// Opens the containers under the write lock. The inner scope gives back the slot and the lock
// before the integrity thread, which shares both, is started.
void TResourceVault::StartModule() {
  {
    TObjectPoolLease<TVaultWorkerData> slot(*fAccessPool);
    std::unique_ptr<TReadWriteLockRequest> section;
    if (!fRWLock->BeginWrite(section))
      RaiseError("The vault is closing");
    OpenVault(*slot);
  }
  fIntegrity->Start();
}

void TResourceVault::StopModule() {
  // Waits until the thread has ended, so that UnloadModule can take away the settings it was given
  // without the thread still running.
  fIntegrity->Terminate();
  fIntegrity->WaitFor();
}

void TResourceVault::UnloadModule() {
  fIntegrity->SetServiceObjects(nullptr);
  fSettings = nullptr;
}

std::size_t TResourceVault::DataFileCount() {
  std::unique_ptr<TReadWriteLockRequest> section;
  // Zero is also the answer when the lock refuses entry, so it does not prove that the vault is
  // empty.
  if (!fRWLock->BeginRead(section))
    return 0;
  return fDataFiles.size();
}

// Gives each slot, leased or not, its own entry for the container, in the same order as
// fDataFiles, so that one archive index fits both lists. Call it with the write lock held: readers
// walk their slot's list under the read lock.
void TResourceVault::AddToSlots(TVaultDataFile& aFile) {
  for (int32_t i = 0; i < fAccessPool->GetCount(); ++i)
    fAccessPool->GetItem(i)->AddDataFile(aFile);
}

// Requires the margin on top of the wanted bytes: with a margin of 50, a request for 100 passes at
// 150 free and fails at 149. A FreeSpace function in the parameters replaces the file system
// query.
void TResourceVault::DiskCheck(uint64_t aSize) {
  const uint64_t available = fParameters.FreeSpace ? fParameters.FreeSpace(fFolder) : StatvfsFreeSpace(fFolder);
  if (available < aSize + fParameters.DiskMargin)
    DiskFull();
}

// Does not return: it logs, sets the service's fatal error and throws EDiskFullException. Callers
// rely on this and put no return after the call.
void TResourceVault::DiskFull() {
  const std::string text = "Disk (" + MountPointOf(fFolder) +
                           ") has not enough free disk space.\r\nPlease free some disk space, then restart the font "
                           "service with Millwright or restart your computer.";
  LogError(text);
  fService->SetFatalError(text, ecDiskFull);
  throw EDiskFullException(text, QV_CALLER_ADDRESS());
}

// Creates a container, reserves its space, inserts its index row and only then publishes it to
// fDataFiles and the slots. The caller holds the write lock. A failure before publishing leaves
// both lists as they were.
void TResourceVault::CreateDataFile(TVaultWorkerData& aSlot, const std::string& aName) {
  DiskCheck(fParameters.NewSize);
  const std::string path = fFolder + aName;
  auto file = std::make_unique<TVaultDataFile>();
  // Outside the try block on purpose: if this throws, the cleanup below does not run and cannot
  // unlink a file that was already at that path.
  file->CreateNew(path);
  try {
    if (const int error = file->Reserve(fParameters.NewSize); error != 0) {
      if (error == ENOSPC)
        DiskFull();
      RaiseError("Failed to reserve space for vault file \"%s\": %s", {aName, std::strerror(error)});
    }
    std::unique_ptr<TDBQuery> insert = aSlot.fDBConn->NewQuery();
    if (!insert->Prepare(std::string_view("INSERT INTO datafiles (name, reserved, sizeused, metaoffset, guid, "
                                          "lastcheck) VALUES (:name, :reserved, :sizeused, :metaoffset, :guid, "
                                          ":lastcheck)")))
      RaiseError("Failed to prepare query: %s", {aSlot.fDBConn->GetLastError()});
    if (!insert->BindText(std::string_view(aName)) || !insert->BindInt64(static_cast<int64_t>(fParameters.NewSize)) ||
        !insert->BindInt64(file->DataSize()) || !insert->BindInt64(file->MetaOffset()) ||
        !insert->BindText(std::string_view(GUIDToString(file->MetaData().GUID))) ||
        !insert->BindInt64(static_cast<int64_t>(std::time(nullptr))) || !insert->Execute())
      RaiseError("Failed to execute query: %s", {aSlot.fDBConn->GetLastError()});
  } catch (...) {
    // Without its row the container would block the name for good.
    file.reset();
    ::unlink(path.c_str());
    throw;
  }
  TVaultDataFile& added = *file;
  fDataFiles.push_back(std::move(file));
  AddToSlots(added);
}

// Loads the containers in id order, so that position i in fDataFiles stands for row id i + 1; the
// updates by id and the archive indexes stored for files both build on this. An index without rows
// means a new vault, which gets its folder and first container. Any mismatch between a container
// and its row raises and stops the opening.
void TResourceVault::OpenVault(TVaultWorkerData& aSlot) {
  auto rs = aSlot.fDBConn->NewResultSet();
  if (!aSlot.fDBConn->Query(std::string_view("SELECT name, reserved, sizeused, metaoffset, guid, file_count, "
                                             "finalize_sig FROM datafiles ORDER BY id"),
                            rs.get()))
    RaiseError("Failed to execute query: %s", {aSlot.fDBConn->GetLastError()});
  const int rows = rs->NumRows();
  if (rows == 0) {
    // The result set is released before the same connection is used for the insert.
    rs.reset();
    std::error_code ec;
    fs::create_directories(fFolder, ec);
    if (!fs::is_directory(fFolder, ec))
      RaiseError("Failed to create vault folder!");
    CreateDataFile(aSlot, "vault000.vlt");
    return;
  }
  bool needNew = false;
  for (int i = 1; i <= rows; ++i) {
    TDBRow* row = rs->Row(i - 1);
    const std::string name = row->FieldByIndex(0)->AsWideString();
    const std::string path = fFolder + name;
    // Only the newest container may still be open for appending; the ones before it must have been
    // finalised.
    const bool last = i == rows;
    if (::access(path.c_str(), F_OK) != 0)
      RaiseError("Vault file \"%s\" is missing!", {path});
    LogText("Loading vault file \"%s\"", {path});
    auto file = std::make_unique<TVaultDataFile>();
    file->QuickLoadFromFile(path, static_cast<uint32_t>(row->FieldByIndex(2)->AsInt64()),
                            static_cast<uint32_t>(row->FieldByIndex(5)->AsInt64()), last);
    const std::string guid = GUIDToString(file->MetaData().GUID);
    // Catches a container that was swapped for another one of the same name, whose offsets would
    // not fit the index.
    if (guid != row->FieldByIndex(4)->AsWideString())
      RaiseError("Vault file \"%s\" has a different GUID than expected!!", {path});
    const int64_t finalizeSig = row->FieldByIndex(6)->AsInt64();
    const bool closed = file->MetaData().Status == zmsClosed;
    if (!last) {
      if (!closed || file->MetaData().CloseSig == 0)
        RaiseError("Vault file should be finalized, but no signature found");
      // A row without a signature gets the one found in the container. The id is the loop counter,
      // so ids must run from 1 without gaps.
      if (finalizeSig == 0 &&
          !aSlot.fDBConn->Query("UPDATE datafiles SET finalize_sig = %u WHERE id=%d", {file->MetaData().CloseSig, i}))
        RaiseError("Failed to update finalization signature in database for \"%s\"", {path});
    } else if (closed) {
      // This state is left when GetDataFileForWrite finalised a container and recorded its
      // signature but could not create the successor. The successor is then made at the end of the
      // opening, provided the two signatures agree.
      needNew = true;
      if (finalizeSig != file->MetaData().CloseSig)
        RaiseError("Vault file <> Database mismatch. \"%s\" has been finalized but database assumes it's still open.",
                   {path});
    }
    TVaultDataFile& added = *file;
    fDataFiles.push_back(std::move(file));
    AddToSlots(added);
    LogText("Vault file \"%s\" loaded! GUID: %s, %d files, %s",
            {path, guid, added.FileCount(), FormatByteSizeText(added.DataSize())});
  }
  rs.reset();
  if (needNew) {
    try {
      // The number in the name is the count of containers so far: with three loaded, vault000 to
      // vault002, the new one is "vault003.vlt".
      CreateDataFile(aSlot, HexName("vault%03x.vlt", static_cast<uint32_t>(fDataFiles.size())));
    } catch (const EDiskFullException&) {
      throw;
    } catch (const Exception& e) {
      LogError("Creating a vault file failed: %s", {e.Message()});
      RaiseError("Cannot expand vault!");
    }
  }
}

// The index never heard of the bytes appended since: the marker goes back to
// where the index says the container ends, so the next append takes their
// place. A failure here is logged; the caller's own error is what counts.
void TResourceVault::UndoAppend(TVaultDataFile& aFile, uint32_t aSizeBefore, uint32_t aCountBefore) {
  try {
    aFile.RollbackAppend(aSizeBefore, aCountBefore);
  } catch (const Exception& e) {
    LogError("Restoring the end of vault file \"%s\" failed: %s", {aFile.Name(), e.Message()});
  }
}

// Returns the newest container with room for aBytes plus the reserve. It uses the container as it
// is, grows it while it is below the finalise size or empty, or else finalises it, creates a
// successor and looks again. Growing an empty container of any size is what ends the loop for a
// resource larger than a new container. The caller must hold the write lock.
TVaultDataFile& TResourceVault::GetDataFileForWrite(TVaultWorkerData& aSlot, uint64_t aBytes) {
  for (;;) {
    TVaultDataFile& file = *aSlot.fDataFiles.back()->fDataFile;
    const uint64_t fileSize = file.GetFileSize();
    // Added in 64 bits, since the sum may exceed the 32-bit sizes used inside a container.
    const uint64_t needed = uint64_t{file.DataSize()} + aBytes + cRoomReserve;
    if (!file.ReadOnly() && fileSize >= needed)
      return file;
    // A container that holds nothing yet cannot gain by a successor.
    if (!file.ReadOnly() && (fileSize < fParameters.FinalizeSize || file.FileCount() == 0)) {
      // Data sizes and offsets are 32-bit, so a container must not have to hold more than they can
      // express.
      if (needed > UINT32_MAX)
        RaiseError("A resource of %d bytes does not fit a vault file", {static_cast<int64_t>(aBytes)});
      LogText("Oops, not enough space in archive, expanding current one!");
      // Whole growth steps, as many as the resource needs.
      const uint64_t steps = (needed - fileSize + fParameters.GrowSize - 1) / fParameters.GrowSize;
      const uint64_t growth = steps * fParameters.GrowSize;
      DiskCheck(growth);
      if (const int error = file.Reserve(fileSize + growth); error != 0) {
        if (error == ENOSPC)
          DiskFull();
        RaiseError("Failed to grow vault file \"%s\": %s", {file.Name(), std::strerror(error)});
      }
      return file;
    }
    LogText("Oops, not enough space in archive, creating a new one!");
    // Checked before finalising, so that a full disk changes nothing.
    DiskCheck(fParameters.NewSize);
    // The last container's row id equals the number of containers, and the same number names the
    // successor, whose file numbering starts at zero.
    const int32_t count = static_cast<int32_t>(fDataFiles.size());
    // A container that is already read-only, for instance after an earlier failure to create its
    // successor, is not finalised again.
    if (!file.ReadOnly()) {
      file.FinalizeArchive();
      if (!aSlot.fDBConn->Query("UPDATE datafiles SET finalize_sig = %d WHERE id=%d",
                                {static_cast<int64_t>(file.MetaData().CloseSig), count}))
        RaiseError("Failed to update database with vault file finalization signature!");
    }
    try {
      CreateDataFile(aSlot, HexName("vault%03x.vlt", static_cast<uint32_t>(count)));
    } catch (const EDiskFullException&) {
      // Passed on with its own type so that callers can tell a full disk from other failures,
      // which are logged and replaced by a general error.
      throw;
    } catch (const Exception& e) {
      LogError("Creating a vault file failed: %s", {e.Message()});
      RaiseError("Cannot expand vault!");
    }
  }
}

// Appends one or two files, then indexes them in one transaction and returns the id of the new
// entry. Mind the parameter order: the second size comes before the first, and since both are
// uint32_t a swapped call still compiles.
int32_t TResourceVault::AddResource(const void* aData1, const void* aData2, uint32_t aSize2, uint32_t aSize1) {
  // The slot is leased first and the lock entered second, the order kept in the other methods too.
  // Mixing the orders could leave a slot holder and a lock holder waiting for each other.
  TObjectPoolLease<TVaultWorkerData> slot(*fAccessPool);
  std::unique_ptr<TReadWriteLockRequest> section;
  if (!fRWLock->BeginWrite(section))
    RaiseError("The vault is closing");
  // A second file counts only with both a pointer and a size above zero; otherwise the resource is
  // stored as a single file.
  const bool two = aData2 && aSize2 > 0;
  TVaultDataFile& file = GetDataFileForWrite(*slot, uint64_t{aSize1} + (two ? aSize2 : 0));
  // Zero-based position of the container, read after GetDataFileForWrite because that call may
  // have added one.
  const int32_t archiveIndex = static_cast<int32_t>(fDataFiles.size()) - 1;
  const uint32_t sizeBefore = file.DataSize();
  const uint32_t countBefore = file.FileCount();
  try {
    TVaultFileInfo info1;
    TVaultFileInfo info2;
    try {
      file.AddFile(cStream1, aData1, info1, aSize1);
    } catch (const Exception& e) {
      LogError("%s", {e.Message()});
      RaiseError("Failed to add 1st file to vault!");
    }
    if (two) {
      try {
        file.AddFile(cStream2, aData2, info2, aSize2);
      } catch (const Exception& e) {
        LogError("%s", {e.Message()});
        RaiseError("Failed to add 2nd file to vault!");
      }
    }
    // Begun only after the bytes are in the container, so that committed rows do not point at data
    // still to be written.
    TVaultTransaction transaction(*slot->fDBConn);
    const int64_t first = slot->InsertFile(archiveIndex, info1.HeaderOffset, info1.FileOffset, cStream1, aSize1,
                                           info1.CRC32);
    if (two)
      slot->InsertFile(archiveIndex, info2.HeaderOffset, info2.FileOffset, cStream2, aSize2, info2.CRC32);
    // The entry stores only the first file's row id and the count, so the two inserts must follow
    // each other and get consecutive ids; DeleteResource counts on that.
    const int64_t vaultId = slot->InsertEntry(two ? 2 : 1, first);
    transaction.Commit();
    return static_cast<int32_t>(vaultId);
  } catch (...) {
    // The transaction object has left its scope by now, so its rollback comes before the
    // container's end is set back.
    UndoAppend(file, sizeBefore, countBefore);
    throw;
  }
}

// Returns one id per item, in the order given. If a later group fails, the exception carries no
// ids, yet the groups committed before it stay in the vault.
std::vector<int32_t> TResourceVault::AddResources(const std::vector<TNewResource>& aItems) {
  std::vector<int32_t> ids;
  ids.reserve(aItems.size());
  if (aItems.empty())
    return ids;
  TObjectPoolLease<TVaultWorkerData> slot(*fAccessPool);
  std::unique_ptr<TReadWriteLockRequest> section;
  if (!fRWLock->BeginWrite(section))
    RaiseError("The vault is closing");
  const auto bytesOf = [](const TNewResource& aItem) {
    return uint64_t{aItem.Size1} + (aItem.Data2 && aItem.Size2 > 0 ? aItem.Size2 : 0);
  };
  // A group: the fonts that fit the open vault file as it is, written, then
  // synced once and indexed in one transaction. Finalising a vault file
  // (when the next font needs another) syncs and counts only what the index
  // holds, so a group never spans two vault files.
  for (size_t next = 0; next < aItems.size();) {
    TVaultDataFile& file = GetDataFileForWrite(*slot, bytesOf(aItems[next]));
    const int32_t archiveIndex = static_cast<int32_t>(fDataFiles.size()) - 1;
    const uint32_t sizeBefore = file.DataSize();
    const uint32_t countBefore = file.FileCount();
    struct TWritten {
      TVaultFileInfo info1, info2;
      bool two;
    };
    std::vector<TWritten> written;
    try {
      // The first font of a group needs no test, as GetDataFileForWrite has just made room for it.
      // Each further one must pass the same room test, reserve included, or it opens the next
      // group.
      do {
        const TNewResource& item = aItems[next];
        TWritten entry;
        entry.two = item.Data2 && item.Size2 > 0;
        try {
          // The last argument puts off the sync; the single Flush below covers the whole group and
          // must come before the index rows are committed.
          file.AddFile(cStream1, item.Data1, entry.info1, item.Size1, false);
        } catch (const Exception& e) {
          LogError("%s", {e.Message()});
          RaiseError("Failed to add 1st file to vault!");
        }
        if (entry.two) {
          try {
            file.AddFile(cStream2, item.Data2, entry.info2, item.Size2, false);
          } catch (const Exception& e) {
            LogError("%s", {e.Message()});
            RaiseError("Failed to add 2nd file to vault!");
          }
        }
        written.push_back(entry);
        ++next;
      } while (next < aItems.size() &&
               file.GetFileSize() >= uint64_t{file.DataSize()} + bytesOf(aItems[next]) + cRoomReserve);
      if (!file.Flush())
        RaiseError("Failed to write to vault file \"%s\": %s", {file.Name(), std::strerror(errno)});
      TVaultTransaction transaction(*slot->fDBConn);
      std::vector<int32_t> group;
      for (const TWritten& entry : written) {
        const int64_t first = slot->InsertFile(archiveIndex, entry.info1.HeaderOffset, entry.info1.FileOffset,
                                               cStream1, entry.info1.Size, entry.info1.CRC32);
        if (entry.two)
          slot->InsertFile(archiveIndex, entry.info2.HeaderOffset, entry.info2.FileOffset, cStream2, entry.info2.Size,
                           entry.info2.CRC32);
        group.push_back(static_cast<int32_t>(slot->InsertEntry(entry.two ? 2 : 1, first)));
      }
      transaction.Commit();
      ids.insert(ids.end(), group.begin(), group.end());
    } catch (...) {
      // Undoes the whole group, including fonts in it that were written without error.
      UndoAppend(file, sizeBefore, countBefore);
      throw;
    }
  }
  return ids;
}

// Looks up an entry and reads its one or two files. aPlace is called once for each file, with
// index 0 or 1 and the size, and must return room for that many bytes. False means that the lock
// was refused, the entry was not found or its first file is deleted; other problems raise. An
// error at the second file comes after the first has already been delivered.
bool TResourceVault::ReadEntry(int32_t aVaultId, const std::function<uint8_t*(int, uint32_t)>& aPlace) {
  TObjectPoolLease<TVaultWorkerData> slot(*fAccessPool);
  std::unique_ptr<TReadWriteLockRequest> section;
  if (!fRWLock->BeginRead(section))
    return false;
  TVaultEntryInfo info;
  if (!slot->GetEntryInfo(aVaultId, info)) {
    LogError("Failed to get VaultEntryInfo for aVaultId: %d", {aVaultId});
    return false;
  }
  if (info.fFiles[0].Deleted()) {
    LogError(cDeletedItem);
    return false;
  }
  if (info.fFiles.size() > 1 && info.fFiles[1].Deleted())
    RaiseError(cDeletedItem);

  auto read = [&](int aIndex, const TVaultEntryFile& aFile) {
    if (aFile.ArchiveIndex < 0 || static_cast<std::size_t>(aFile.ArchiveIndex) >= slot->fDataFiles.size())
      RaiseError("Vault entry %d refers to a missing vault file %d", {aVaultId, aFile.ArchiveIndex});
    TVaultWorkerDataFile& container = *slot->fDataFiles[static_cast<std::size_t>(aFile.ArchiveIndex)];
    // The index is checked against the container before anything is allocated.
    if (uint64_t{aFile.Offset} + aFile.FileSize + 4 > container.fDataFile->DataSize())
      RaiseError("Vault entry %d lies outside vault file \"%s\"", {aVaultId, container.fDataFile->Name()});
    uint8_t* place = aPlace(aIndex, aFile.FileSize);
    // Reads through the slot's own handle, limited to this file's range, so that requests in other
    // slots do not move its position.
    TSubStream stream(*container.fShadow, aFile.Offset, aFile.FileSize);
    stream.ReadBuffer(place, aFile.FileSize);
  };
  read(0, info.fFiles[0]);
  if (info.fFiles.size() > 1)
    read(1, info.fFiles[1]);
  return true;
}

// The outputs are cleared first, so after a false return they are empty. aBuffer2 stays null when
// there is no second file, which GetResourceByPath uses to tell the two kinds apart. The sizes
// again come second before first.
bool TResourceVault::GetResourceInMem(int32_t aVaultId, std::unique_ptr<uint8_t[]>& aBuffer1, uint32_t& aSize2,
                                      uint32_t& aSize1, std::unique_ptr<uint8_t[]>& aBuffer2) {
  aBuffer1.reset();
  aBuffer2.reset();
  aSize1 = 0;
  aSize2 = 0;
  return ReadEntry(aVaultId, [&](int aIndex, uint32_t aSize) {
    auto& buffer = aIndex == 0 ? aBuffer1 : aBuffer2;
    // At least one byte is allocated, and the memory is left uninitialised because the read fills
    // it.
    buffer = std::make_unique_for_overwrite<uint8_t[]>(aSize ? aSize : 1);
    (aIndex == 0 ? aSize1 : aSize2) = aSize;
    return buffer.get();
  });
}

// Here a missing second file and an empty one look alike: aFile2 is empty in both cases.
bool TResourceVault::GetResourceInMem(int32_t aVaultId, std::string& aFile1, std::string& aFile2) {
  aFile1.clear();
  aFile2.clear();
  return ReadEntry(aVaultId, [&](int aIndex, uint32_t aSize) {
    std::string& file = aIndex == 0 ? aFile1 : aFile2;
    file.resize(aSize);
    return reinterpret_cast<uint8_t*>(file.data());
  });
}

// Writes the vault's copy into aFolder and reports rsSaved, or hands over the bytes as rsBlobs
// when only memory is wanted or writing failed. rsInvalid means the resource could not be read;
// the other fields are then left as they were. With rsSaved the blobs are freed and both sizes
// stay 0.
void TResourceVault::GetResourceByPath(int32_t aVaultId, const std::string& aFolder, TResourceData& aData,
                                       bool aInMemoryOnly, const std::string& aFileName) {
  aData.State = rsInvalid;
  std::unique_ptr<uint8_t[]> buffer1;
  std::unique_ptr<uint8_t[]> buffer2;
  uint32_t size1 = 0;
  uint32_t size2 = 0;
  if (!GetResourceInMem(aVaultId, buffer1, size2, size1, buffer2))
    return;
  aData.VaultId = aVaultId;
  aData.FreeBlobs();
  aData.Size1 = aData.Size2 = 0;
  std::string folder = aFolder;
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  const bool two = buffer2 != nullptr;
  const std::string name1 = aFileName.empty() ? HexName("cache_%08xa.dat", static_cast<uint32_t>(aVaultId)) : aFileName;
  const std::string name2 = aFileName.empty() ? HexName("cache_%08xb.dat", static_cast<uint32_t>(aVaultId)) : WithExtension(aFileName, ".pfb");

  auto makeUnique = [&](std::string& aPath1, std::string& aPath2) {
    if (two)
      UniqueFileNamePair(folder, name1, name2, aPath1, aPath2);
    else
      aPath1 = UniqueFileName(folder + name1);
  };
  std::string path1;
  std::string path2;
  // Done for memory-only requests as well: the paths are filled in even though no file is created
  // there.
  makeUnique(path1, path2);
  bool saved = false;
  if (!aInMemoryOnly) {
    // Another worker may take a free name between the look and the
    // exclusive create: the next free name is tried then.
    for (int attempt = 0; attempt < 64 && !saved; ++attempt) {
      if (attempt > 0)
        makeUnique(path1, path2);
      if (!WriteNewFile(path1, buffer1.get(), size1)) {
        if (errno == EEXIST)
          continue;
        LogError("Failed to write \"%s\": %s", {path1, std::strerror(errno)});
        break;
      }
      if (two && !WriteNewFile(path2, buffer2.get(), size2)) {
        // The errno of the second write is saved before the unlink can change it. The first file
        // is removed so that half a pair is not left behind, and both names are chosen anew.
        const int error = errno;
        ::unlink(path1.c_str());
        if (error == EEXIST)
          continue;
        LogError("Failed to write \"%s\": %s", {path2, std::strerror(error)});
        break;
      }
      saved = true;
    }
  }
  aData.Path1 = path1;
  aData.Path2 = two ? path2 : std::string();
  // Two-file fonts are given as both paths joined by "|".
  aData.AbsolutePath = two ? path1 + "|" + path2 : path1;
  if (saved) {
    aData.State = rsSaved;
    return;
  }
  aData.State = rsBlobs;
  aData.Blob1 = std::move(buffer1);
  aData.Blob2 = std::move(buffer2);
  aData.Size1 = size1;
  aData.Size2 = size2;
}

// Marks the files of an entry in the index; the container's bytes and the entry's own row stay in
// place. An unknown id is logged and otherwise ignored.
void TResourceVault::DeleteResource(int32_t aVaultId) {
  TObjectPoolLease<TVaultWorkerData> slot(*fAccessPool);
  std::unique_ptr<TReadWriteLockRequest> section;
  if (!fRWLock->BeginWrite(section))
    RaiseError("The vault is closing");
  TSQLite3Connection& conn = *slot->fDBConn;
  auto rs = conn.NewResultSet();
  if (!conn.Query("SELECT startindex, numfiles FROM entries WHERE id = %d", {aVaultId}, rs.get()))
    RaiseError("Query error: %s", {conn.GetLastError()});
  TDBRow* row = nullptr;
  if (!rs->FetchRow(row)) {
    LogError("Failed to get VaultEntryInfo for aVaultId: %d", {aVaultId});
    return;
  }
  const int64_t start = row->FieldByIndex(0)->AsInt64();
  const int64_t count = row->FieldByIndex(1)->AsInt64();
  // The query is closed before a transaction starts on the same connection.
  rs.reset();
  TVaultTransaction transaction(conn);
  // The rows of an entry are consecutive: start 7 with count 2 marks ids 7 and 8. Both change in
  // one transaction, so a pair is not left half deleted.
  for (int64_t id = start; id < start + count; ++id)
    if (!conn.Query("UPDATE files SET available = 2 WHERE id = %d", {id}))
      RaiseError("Query error: %s", {conn.GetLastError()});
  transaction.Commit();
}

// ---------------------------------------------------------------------------

void LettermillResourceVaultUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      // Priority 50 places the vault ahead of the resource manager, which registers at 51 and uses
      // it.
      TUnitInitializer::Register(LettermillResourceVaultUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TResourceVault>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
// Constructed during static initialisation, which is how the unit procedure becomes known without
// an explicit call in this code.
const TUnitRegistration gRegistration(LettermillResourceVaultUnit);
} // namespace

} // namespace qv
