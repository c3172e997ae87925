/*
 * Finds font files on mounted file systems and reads their bytes. A provider thread sleeps until
 * woken, moves requests into its work queue and takes one unscanned job at a time; a folder job
 * may add subfolder jobs to the same queue. Each font file found becomes one index data on its
 * job, and the commit counters decide when a batch goes to the database. GetResources works apart
 * from the queue and reads the bytes of files that already have an index data.
 */
#include "service/fontlocators/filesystem.h"

#include "foundation/ncl/system.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/filehelpers.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/unique_fd.h"
#include "service/db/sqlite3.h"
#include "service/fontformats.h"
#include "service/lettermill/dbrespathsql.h"
#include "service/lettermill/fontlocator/status.h"
#include "service/postscriptfont/sections.h"
#include "service/threading/mrewsync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace qv {

namespace {

// Seconds since 1970, 0 for earlier times.
uint64_t UnixSeconds(const statx_timestamp& aTime) { return aTime.tv_sec > 0 ? static_cast<uint64_t>(aTime.tv_sec) : 0; }

// Looks the name up relative to the open directory and reports a link as a link; ScanFolder needs
// that to recognise and skip links. An automount point is not mounted just by being listed.
bool StatEntry(int aDirFd, const char* aName, struct statx& aInfo) {
  return ::statx(aDirFd, aName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                 STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &aInfo) == 0;
}

// Fills size and times as ReadFileInformation reports them, so that the
// same file read either way compares equal.
void SetTimes(TResourceInformation& aInfo, const struct statx& aStat) {
  aInfo.fSize = static_cast<uint32_t>(aStat.stx_size);
  aInfo.fModified = UnixSeconds(aStat.stx_mtime);
  // Not every file system records a creation time; the returned mask tells, and the modification
  // time stands in when it is missing.
  aInfo.fCreated = (aStat.stx_mask & STATX_BTIME) ? UnixSeconds(aStat.stx_btime) : aInfo.fModified;
}

// Keeps the dot and changes A to Z only, whatever the locale: "Sample.PFM" gives ".pfm", and a
// name without a dot gives an empty string.
std::string LowerExtension(std::string_view aName) {
  const size_t dot = aName.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(aName.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return ext;
}

struct TDirCloser {
  void operator()(DIR* aDir) const { ::closedir(aDir); }
};

} // namespace

TFileSystemProvider::TFileSystemProvider(TFontLocator& aLocator, TMREWSynchronizer& aSync)
    : TAbstractFontLocatorProvider(aLocator, aSync, StaticClassName()) {}

// The thread runs this class's Execute, so Shutdown is called while the derived object is still
// whole.
TFileSystemProvider::~TFileSystemProvider() { Shutdown(); }

bool TFileSystemProvider::CanLocate(const std::string& aPath) {
  std::string first, second;
  if (!SplitPairedPath(aPath, first, second))
    first = aPath;
  if (first.empty())
    return false;
  struct statx info;
  // Flags of 0 follow links here, unlike in a folder scan, and any kind of entry counts as
  // reachable.
  return ::statx(AT_FDCWD, first.c_str(), 0, STATX_TYPE, &info) == 0;
}

bool TFileSystemProvider::GetResources(TFontIndexData& aIndexData) {
  for (auto& info : aIndexData.fResInfo) {
    if (info->fSize > cMaxFileSize)
      continue;
    const std::string path = info->fPathInfo.Path + info->fPathInfo.FullName;
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the fstat below then
    // refuses whatever is not a regular file. Size and type are taken from the open descriptor,
    // because the file may have changed since it was scanned.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > cMaxFileSize)
      continue;
    // The block has the size the file had when it was opened.
    const uint32_t size = static_cast<uint32_t>(st.st_size);
    // An empty file still gets a one-byte block, so fData is not null while fDataSize is 0.
    auto data = std::make_unique<uint8_t[]>(size > 0 ? size : 1);
    uint32_t done = 0;
    // One read may deliver less than asked: a file of 1000 bytes may come as 600 and then 400. An
    // interrupted read is repeated; an error or an early end of file stops the loop, and fDataSize
    // then tells how many bytes really arrived.
    while (done < size) {
      const ssize_t n = ::read(fd.Get(), data.get() + done, size - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += static_cast<uint32_t>(n);
    }
    info->fData = std::move(data);
    info->fDataSize = done;
  }
  return true;
}

void TFileSystemProvider::Execute() {
  while (!CheckTerminated()) {
    SetActive(false);
    if (fWakeSignal->Wait(INFINITE) != platform::WaitResult::Signaled || CheckTerminated())
      break;
    SetActive(true);
    fDirtyPaths = false;
    while (!QueuesEmpty() && !CheckTerminated()) {
      TakeIncoming();
      ProcessAbortList();
      TakeQueued();
      fStartTime = platform::GetTickCount();
      while (fWorkQueue.Count() > 0 && !CheckTerminated()) {
        // Repeated before each job, so that an abort takes effect between two jobs. It may empty
        // the queue, hence the check that follows.
        TakeIncoming();
        ProcessAbortList();
        if (fWorkQueue.Count() == 0)
          break;
        try {
          if (CommitDue())
            CheckCommit();
          // The commit above may have changed the queue, so the count is tested again. With no
          // unscanned job left, CheckCommit is called even if no commit is due yet.
          if (TFontLocatorFolder* job = fWorkQueue.Count() > 0 ? NextUnscanned() : nullptr) {
            if (fStatus)
              fStatus->SetShowStatus(job->Has(jfShowStatus));
            if (job->Has(jfSingleFile))
              ScanSingleFile(*job);
            else
              ScanFolder(*job);
          } else {
            CheckCommit();
          }
        } catch (const Exception& e) {
          // One bad step is reported and the provider goes on; a pass that
          // cannot be committed drops the work it was for.
          TExceptionHandler::StoreInfo(SafeFormat("TFileSystemProvider.Execute %d", {platform::GetTickCount()}),
                                       e.Message());
          LogError("TFileSystemProvider: %s", {e.Message()});
          DropWorkQueue();
        }
      }
    }
  }
  SetActive(false);
}

void TFileSystemProvider::MarkUnreachable(TFontLocatorFolder& aJob) {
  TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 1, 1);
  // Has to come first, since fFilePathId is bound below. The quoted question mark in the statement
  // is text and not a parameter, so the id is the single value to bind.
  EnsurePathId(aJob);
  std::unique_ptr<TDBQuery> query = fDBConn->NewQuery();
  if (!query->Prepare(std::string_view("UPDATE resource_paths SET available=\"?\" WHERE id=?")) ||
      !query->BindInteger(aJob.fFilePathId) || !query->Execute())
    RaiseError("Query error: %s", {fDBConn->GetLastError()});
}

void TFileSystemProvider::ScanFolder(TFontLocatorFolder& aJob) {
  std::unique_ptr<DIR, TDirCloser> dir(::opendir(aJob.fPath.c_str()));
  if (!dir) {
    // A library folder that cannot be listed is unreachable for now; a
    // subfolder is simply scanned empty.
    if (!aJob.fParent)
      MarkUnreachable(aJob);
    aJob.Include(jfScanned);
    return;
  }
  const int dirFd = ::dirfd(dir.get());
  while (dirent* entry = ::readdir(dir.get())) {
    if (Terminated())
      return;  // the job stays unscanned
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    struct statx info;
    if (!StatEntry(dirFd, entry->d_name, info))
      continue;
    if (S_ISLNK(info.stx_mode))
      continue;  // never followed: a link may lead anywhere, even back up the tree
    if (S_ISDIR(info.stx_mode)) {
      if (name.front() == '.' || !aJob.fRecursive)
        continue;
      auto sub = std::make_unique<TFontLocatorFolder>(&aJob, name);
      sub->fTouched = aJob.fTouched;
      // The queue receives the bare object, so the unique_ptr must give it up here or it would
      // delete a queued job.
      TFontLocatorFolder& added = *sub.release();
      fWorkQueue.AddAfter(&aJob, added);
      ++fFolderCommitCount;
    } else if (S_ISREG(info.stx_mode)) {
      const std::string ext = LowerExtension(name);
      // Without fAllFiles a file needs an extension that is registered as a font format; a name
      // without a dot is skipped.
      if (aJob.fAllFiles || (!ext.empty() && TFontFormats::Registered(ext))) {
        auto data = std::make_unique<TFontIndexData>(TGrabResourceProc{this});
        TResourceInformation& res = data->AddResource();
        res.fPathInfo = TPathInfo::FromPath(aJob.fPath, name);
        res.fFileUpName = res.fPathInfo.FullNameUpperCase();
        SetTimes(res, info);
        data->fTouchTime = aJob.fTouched;
        // Must happen before AddFile, which takes the index data away.
        if (ext == ".pfm")
          AddCompanion(aJob, *data, std::string(name));
        aJob.AddFile(std::move(data));
        if (fStatus)
          fStatus->AddFileFound();
        ++fQueueCommitCount;
      }
    }
    // Tested inside the loop so that a large folder is committed in portions and does not have to
    // be listed to its end first.
    if (CommitDue())
      CheckCommit();
  }
  aJob.Include(jfScanned);
}

void TFileSystemProvider::AddCompanion(TFontLocatorFolder& aJob, TFontIndexData& aIndexData,
                                       const std::string& aMetricsName) {
  // The caller has matched the extension ".pfm", so a dot is there: "Sample.PFM" looks for
  // "Sample.pfb". The first folder that has the file wins; if neither has it, the index data keeps
  // the metrics file alone.
  const size_t dot = aMetricsName.rfind('.');
  const std::string outline = aMetricsName.substr(0, dot) + ".pfb";
  for (const TFontLocatorFolder* folder : {&aJob, aJob.fParent}) {
    if (!folder)
      continue;
    const std::string path = folder->fPath + outline;
    TFileInformation file;
    struct statx info;
    // Refuses links and special files, as the folder scan does, before the file information is
    // read.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0 || !S_ISREG(info.stx_mode) ||
        !ReadFileInformation(path, file))
      continue;
    TResourceInformation& res = aIndexData.AddResource();
    res.fPathInfo = TPathInfo::FromPath(path);
    res.fFileUpName = res.fPathInfo.FullNameUpperCase();
    res.fSize = static_cast<uint32_t>(file.Size);
    res.fCreated = static_cast<uint64_t>(file.Created);
    res.fModified = static_cast<uint64_t>(file.Modified);
    return;
  }
}

void TFileSystemProvider::AddResource(TFontIndexData& aIndexData, const std::string& aPath) {
  // The resource is added before the file is looked at, so an unreadable file still has its path
  // in the index data, flagged as not accessible.
  TResourceInformation& res = aIndexData.AddResource();
  const std::string path = TSystemUtils::IncludeFontsFolder(aPath);
  res.fPathInfo = TPathInfo::FromPath(path);
  res.fFileUpName = res.fPathInfo.FullNameUpperCase();
  TFileInformation file;
  if (ReadFileInformation(path, file)) {
    res.fCreated = static_cast<uint64_t>(file.Created);
    res.fModified = static_cast<uint64_t>(file.Modified);
    res.fSize = static_cast<uint32_t>(file.Size);
  } else {
    aIndexData.fNotAccessible = true;
    // The main file gone from a local folder: nothing will bring it back by
    // itself. A share that does not answer may come back.
    struct statx info;
    // A size of 1 means the resource just added is the main file; a missing second file of a pair
    // does not set fNotFound. The statx call comes last because errno is read directly after it.
    // Another failure, such as a denied folder, leaves the file merely not accessible.
    if (aIndexData.fResInfo.size() == 1 && !IsNetworkPath(path) &&
        ::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE, &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
      aIndexData.fNotFound = true;
    TExceptionHandler::StoreInfo(SafeFormat("TFileSystemProvider.AddResource %d", {platform::GetTickCount()}),
                                 SafeFormat("vResourceInformation.Size: %d", {static_cast<int64_t>(res.fSize)}));
  }
}

void TFileSystemProvider::ScanSingleFile(TFontLocatorFolder& aJob) {
  std::string first, second;
  if (!SplitPairedPath(aJob.fPath, first, second)) {
    first = aJob.fPath;
    second.clear();
  }
  auto data = std::make_unique<TFontIndexData>(TGrabResourceProc{this});
  if (fStatus)
    fStatus->AddFileFound();
  ++fQueueCommitCount;
  AddResource(*data, first);
  if (!second.empty())
    AddResource(*data, second);
  aJob.AddFile(std::move(data));
  // There is nothing to list, so the job is complete at once, even when the file could not be
  // read.
  aJob.Include(jfScanned);
}

// ------------------------------------------------------------------ unit

void FileSystemProviderUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(FileSystemProviderUnit, 41);
      break;
    case ieInitialize:
      TFontLocator::RegisterProvider(FontLocatorProviderClassOf<TFileSystemProvider>());
      break;
    case ieFinalize:
      TFontLocator::UnregisterProvider(FontLocatorProviderClassOf<TFileSystemProvider>());
      break;
  }
}

namespace {
// Constructed during static initialization, which brings in the unit function without a call from
// elsewhere.
const TUnitRegistration gRegistration(FileSystemProviderUnit);
} // namespace

} // namespace qv
