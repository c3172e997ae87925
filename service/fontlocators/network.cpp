/*
 * Indexes network folders through a client process that lists them for the service. Requests go
 * out through the registered proxy; the answers come back as packets, which are sorted by cycle
 * and counter and decoded in that order on the provider thread. Folder and file records become
 * jobs in the work queue, and a commit check follows each packet. Other threads only queue
 * packets, paths and flags under small locks and set the wake signal. A closing marker ends the
 * cycle and settles the open requests, which lets the provider become idle.
 */
#include "service/fontlocators/network.h"

#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/filehelpers.h"
#include "foundation/utils/serialization.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/dbrespathsql.h"
#include "service/lettermill/fontlocator/status.h"
#include "service/lettermill/fontpreindexer.h"
#include "service/postscriptfont/sections.h"
#include "service/threading/mrewsync.h"

#include <algorithm>

namespace qv {

namespace {

// ------------------------------------------------ the session-client link

struct TProxyHolder {
  // Guards proxy and calls.
  std::mutex lock;
  std::condition_variable idle;
  INetworkLocatorProvider* proxy = nullptr;
  // Calls now running on the interface; idle is signalled when this falls to 0.
  int calls = 0;
};

// A local static is built on first use and thread-safely, so the order in which units are
// initialized does not matter.
TProxyHolder& Holder() {
  static TProxyHolder holder;
  return holder;
}

// Runs aCall on the registered interface; false without one. The interface
// is not freed while a call runs (SetNetworkLocatorProxy waits for it), and
// no lock is held during the call.
template <class F>
bool WithProxy(F&& aCall) {
  TProxyHolder& holder = Holder();
  INetworkLocatorProvider* proxy = nullptr;
  {
    // Reading the pointer and counting the call are one locked step. Otherwise
    // SetNetworkLocatorProxy could see 0 calls between the two and return while the interface is
    // about to be used.
    std::lock_guard guard(holder.lock);
    proxy = holder.proxy;
    if (!proxy)
      return false;
    ++holder.calls;
  }
  // Counts the call out in a destructor, so that an exception from aCall does not leave the count
  // raised and a later removal waiting forever.
  struct TLeave {
    TProxyHolder& holder;
    ~TLeave() {
      std::lock_guard guard(holder.lock);
      if (--holder.calls == 0)
        holder.idle.notify_all();
    }
  } leave{holder};
  return aCall(*proxy);
}

// The smallest file record (an Integer count of resources and the five
// values of one resource) and resource, in the tagged form.
constexpr uint64_t kMinFileRecord = 7 + 5 * 3;
// The values are one string, three 64-bit numbers and one cardinal: 5 * 3 = 15, which makes the
// smallest file record 7 + 15 = 22.
constexpr uint64_t kMinResourceRecord = 5 * 3;

// A bare file name: no folder part, not "." or "..".
bool IsBareName(const std::string& aName) {
  // A zero byte is refused too, since a path passed on as a C string would end there. "a.ttf"
  // passes, "../a.ttf" does not.
  return !aName.empty() && aName != "." && aName != ".." && aName.find('/') == std::string::npos &&
         aName.find('\0') == std::string::npos;
}

} // namespace

// Passing null waits until running calls have ended, after which the interface may be freed. It
// must not be done from inside a proxy call, which would wait for itself. Replacing one interface
// by another does not wait.
void SetNetworkLocatorProxy(INetworkLocatorProvider* aProxy) {
  TProxyHolder& holder = Holder();
  std::unique_lock lock(holder.lock);
  holder.proxy = aProxy;
  if (!aProxy)
    holder.idle.wait(lock, [&] { return holder.calls == 0; });
}

// ------------------------------------------------------------ listing packet

TNetworkLocatorUNCData::TNetworkLocatorUNCData(const void* aData, uint32_t aSize)
    : fData(static_cast<const uint8_t*>(aData)), fSize(aSize) {
  // Both numbers are read up front because the queue is sorted by them long before the packet is
  // decoded. The bytes are pointed to and not copied here, so they must outlive this object.
  try {
    TBinaryDeSerializer reader(fData, fSize);
    fCycleId = reader.ReadCardinal();
    fPacketCounter = reader.ReadCardinal();
  } catch (const Exception& e) {
    RaiseError("Listing packet without cycle id and packet counter: %s", {e.Message()});
  }
}

TNetworkLocatorUNCData::~TNetworkLocatorUNCData() = default;

// ------------------------------------------------------------------ provider

TNetworkLocatorProvider::TNetworkLocatorProvider(TFontLocator& aLocator, TMREWSynchronizer& aSync)
    : TAbstractFontLocatorProvider(aLocator, aSync, StaticClassName()) {}

TNetworkLocatorProvider::~TNetworkLocatorProvider() {
  // The thread takes packets from fDataList, so it is shut down before the list is cleared.
  Shutdown();
  std::lock_guard guard(fDataLock);
  fDataList.clear();
}

// The thread waits without a time limit and would not notice the request without this signal.
void TNetworkLocatorProvider::TerminateRequested() { fWakeSignal->Set(); }

bool TNetworkLocatorProvider::CanLocate(const std::string& aPath) {
  std::string first, second;
  if (!SplitPairedPath(aPath, first, second))
    first = aPath;
  // Judges the form of the path alone; the client is not asked whether the file exists.
  return IsNetworkPath(first);
}

bool TNetworkLocatorProvider::IndexDirectory(const std::string& aPath, bool aRecursive, bool aAllFiles,
                                             bool aShowStatus, uint32_t aLibEntry) {
  fShowStatus = aShowStatus;
  {
    // Recorded before the client is called, because its first packet may arrive before the call
    // returns, and DeSerializeFolder refuses a root that is not in this list. If the call fails,
    // one matching entry is taken out again.
    std::lock_guard guard(fRootsLock);
    fRequestedRoots.insert({aPath, aLibEntry});
  }
  // The expected packet counter is left alone: a cycle of the client may be
  // under way, and this request joins it.
  const bool sent = WithProxy([&](INetworkLocatorProvider& aProxy) {
    return aProxy.IIndexDirectory(aPath, aRecursive, aAllFiles, aLibEntry);
  });
  if (sent) {
    // Makes AwaitingListing true until a closing marker catches up, which keeps the provider
    // active between packets.
    ++fRequestSerial;
    fWakeSignal->Set();
  } else {
    LogError("Failed to call IIndexDirectory, proxy not available ?");
    std::lock_guard guard(fRootsLock);
    if (auto it = fRequestedRoots.find({aPath, aLibEntry}); it != fRequestedRoots.end())
      fRequestedRoots.erase(it);
  }
  return sent;
}

bool TNetworkLocatorProvider::IndexFile(const std::string& aFileName, bool) {
  const bool sent = WithProxy([&](INetworkLocatorProvider& aProxy) { return aProxy.IIndexFile(aFileName); });
  if (sent) {
    ++fRequestSerial;
    fWakeSignal->Set();
  } else {
    LogError("Failed to call IIndexFile, proxy not available ?");
    // Without a client no answer will come, so the file is handed to the thread to be recorded as
    // not accessible.
    AbortFile(aFileName);
  }
  return sent;
}

void TNetworkLocatorProvider::AbortDirectory(uint32_t aLibEntry) {
  WithProxy([&](INetworkLocatorProvider& aProxy) { return aProxy.IAbortDirectory(aLibEntry); });
  {
    // Forgetting the roots makes a root record still on its way for this entry fail the check in
    // DeSerializeFolder, so the aborted folder does not come back.
    std::lock_guard guard(fRootsLock);
    for (auto it = fRequestedRoots.begin(); it != fRequestedRoots.end();)
      it = it->second == aLibEntry ? fRequestedRoots.erase(it) : std::next(it);
  }
  TAbstractFontLocatorProvider::AbortDirectory(aLibEntry);
  fWakeSignal->Set();
}

void TNetworkLocatorProvider::AbortFile(const std::string& aFileName) {
  {
    // Only queues the path; ProcessAbortedFiles does the database work on the provider thread.
    std::lock_guard guard(fAbortLock);
    fAbortList.push_back(aFileName);
  }
  fWakeSignal->Set();
}

void TNetworkLocatorProvider::AddLocatorUNCData(std::unique_ptr<TNetworkLocatorUNCData> aData) {
  {
    std::lock_guard guard(fDataLock);
    fDataList.push_back(std::move(aData));
    // Packets may arrive out of order: (1,3), (2,1), (1,2) become (1,2), (1,3), (2,1), written as
    // cycle and counter. Of two packets with equal numbers the earlier arrival stays in front, and
    // TakeNextPacket drops the other as late.
    std::stable_sort(fDataList.begin(), fDataList.end(), [](const auto& a, const auto& b) {
      return a->CycleId() != b->CycleId() ? a->CycleId() < b->CycleId() : a->PacketCounter() < b->PacketCounter();
    });
  }
  fWakeSignal->Set();
}

void TNetworkLocatorProvider::ProviderLost() {
  // Just a flag, so that queue and cycles are reset by the provider thread, between two packets.
  fProviderLost = true;
  fWakeSignal->Set();
}

// With 3 requests sent and 2 closed a listing is still due; a closing marker copies the request
// serial, which settles all of them at once.
bool TNetworkLocatorProvider::AwaitingListing() const { return fClosedSerial.load() != fRequestSerial.load(); }

size_t TNetworkLocatorProvider::QueuedPackets() {
  std::lock_guard guard(fDataLock);
  return fDataList.size();
}

void TNetworkLocatorProvider::PacketTaken() {
  // The count changes under the lock, so that a waiter cannot test the old value and then miss the
  // notification. Dropped packets are counted as well.
  std::lock_guard guard(fTakenLock);
  ++fPacketsTaken;
  fTakenChanged.notify_all();
}

void TNetworkLocatorProvider::WaitForPacketsTaken(uint64_t aCount, uint32_t aTimeOut) {
  std::unique_lock lock(fTakenLock);
  // aCount is a total since the provider was made, not a number of further packets. The call also
  // returns when the time is up, and the caller is not told which of the two happened.
  fTakenChanged.wait_for(lock, std::chrono::milliseconds(aTimeOut), [&] { return fPacketsTaken.load() >= aCount; });
}

bool TNetworkLocatorProvider::GetResources(TFontIndexData& aIndexData) {
  if (aIndexData.fResInfo.empty()) {
    aIndexData.fNotAccessible = true;
    return false;
  }
  // Without a registered client the result is false, just as when the client fails, and the data
  // is marked not accessible in both cases.
  const bool result = WithProxy([&](INetworkLocatorProvider& aProxy) { return aProxy.IGetResources(aIndexData); });
  aIndexData.fNotAccessible = !result;
  return result;
}

// ------------------------------------------------------------ provider thread

void TNetworkLocatorProvider::Execute() {
  while (!CheckTerminated()) {
    // Between the batches of a listing the provider stays busy, so that no
    // indexing cycle ends before the client closed its own.
    SetActive(AwaitingListing());
    if (fWakeSignal->Wait(INFINITE) != platform::WaitResult::Signaled || CheckTerminated())
      break;
    if (fProviderLost)
      DoProviderLost();
    ProcessAbortedFiles();
    SetActive(true);
    ProcessAbortList();
    while (!CheckTerminated()) {
      std::unique_ptr<TNetworkLocatorUNCData> packet = TakeNextPacket();
      if (!packet)
        break;
      ProcessPacket(*packet);
      // Freed before it is counted, so that whoever waits for the count finds the packet gone.
      packet.reset();
      PacketTaken();
      if (fProviderLost)
        DoProviderLost();
      ProcessAbortedFiles();
      ProcessAbortList();
    }
  }
  // Packets still queued at the end are counted as taken, which releases threads in
  // WaitForPacketsTaken.
  ResetCycles();
  SetActive(false);
}

std::unique_ptr<TNetworkLocatorUNCData> TNetworkLocatorProvider::TakeNextPacket() {
  std::lock_guard guard(fDataLock);
  while (!fDataList.empty()) {
    TNetworkLocatorUNCData& first = *fDataList.front();
    // A new cycle begins only once a packet is there. After a reset the id goes from 0 to 1 and
    // the first packet expected is number 1.
    if (fStartNewCycle) {
      fStartNewCycle = false;
      ++fCurrentCycleId;
      fExpectedCounter = 1;
    }
    // A packet of a cycle or place already passed can never be taken.
    if (first.CycleId() < fCurrentCycleId ||
        (first.CycleId() == fCurrentCycleId && first.PacketCounter() < fExpectedCounter)) {
      LogError("Listing packet %d of cycle %d comes too late (expecting %d of cycle %d); dropped",
               {first.PacketCounter(), first.CycleId(), fExpectedCounter, fCurrentCycleId});
      fDataList.erase(fDataList.begin());
      PacketTaken();
      continue;
    }
    // A gap: if packet 4 is in front while 3 is expected, it stays queued. When 3 arrives it is
    // sorted before 4, and both are then taken in turn.
    if (first.CycleId() != fCurrentCycleId || first.PacketCounter() != fExpectedCounter)
      return nullptr;
    // Advanced before the packet is decoded, so that a packet with bad content does not block the
    // ones after it.
    ++fExpectedCounter;
    std::unique_ptr<TNetworkLocatorUNCData> taken = std::move(fDataList.front());
    fDataList.erase(fDataList.begin());
    return taken;
  }
  return nullptr;
}

void TNetworkLocatorProvider::ProcessPacket(const TNetworkLocatorUNCData& aPacket) {
  try {
    DeSerializeUNCLocatorData(aPacket);
  } catch (const Exception& e) {
    // A bad packet costs only itself; what it added before the fault stays.
    TExceptionHandler::StoreInfo(SafeFormat("TNetworkLocatorProvider.DeSerialize %d", {platform::GetTickCount()}),
                                 e.Message());
    LogError("Listing packet %d of cycle %d dropped: %s", {aPacket.PacketCounter(), aPacket.CycleId(), e.Message()});
  }
  // Separate from the decoding, so that what a bad packet added before its fault still gets its
  // commit check. If the commit itself fails, the queued work is dropped.
  try {
    CheckCommit();
  } catch (const Exception& e) {
    TExceptionHandler::StoreInfo(SafeFormat("TNetworkLocatorProvider.CheckCommit %d", {platform::GetTickCount()}),
                                 e.Message());
    LogError("TNetworkLocatorProvider: %s", {e.Message()});
    DropWorkQueue();
  }
}

void TNetworkLocatorProvider::DeSerializeUNCLocatorData(const TNetworkLocatorUNCData& aPacket) {
  TBinaryDeSerializer reader(aPacket.Data(), aPacket.Size());
  // The reader starts at the beginning again, so the two numbers the constructor has already read
  // are skipped.
  reader.ReadCardinal();  // cycle id
  reader.ReadCardinal();  // packet counter
  for (;;) {
    const uint32_t tag = reader.ReadCardinal();
    if (tag == kUNCMarkerSEOD)
      return;
    if (tag == kUNCMarkerFILE) {
      DeSerializeFile(reader);
    } else if (tag == kUNCMarkerFLDR) {
      // False means the folder has no parent in its path; the rest of the packet is then ignored.
      if (!DeSerializeFolder(reader))
        return;
    } else if (tag == kUNCMarkerFINS) {
      {
        // The cycle numbers are shared with TakeNextPacket under this lock, and the switch itself
        // happens there with the next packet.
        std::lock_guard guard(fDataLock);
        fStartNewCycle = true;
      }
      // Every request sent so far counts as answered, including one that joined while the cycle
      // was running.
      fClosedSerial = fRequestSerial.load();
    }
  }
}

TFontLocatorFolder* TNetworkLocatorProvider::FindJob(const std::string& aPath) const {
  // Compares the whole path, including the slash at its end. Single-file jobs are passed over
  // because they carry the folder of their file as path and could be mistaken for a job that lists
  // this folder.
  for (TFontLocatorFolder* job = fWorkQueue.First(); job; job = TFontLocatorFolderList::Next(job))
    if (job->fPath == aPath && !job->Has(jfSingleFile))
      return job;
  return nullptr;
}

void TNetworkLocatorProvider::DeSerializeFile(TBinaryDeSerializer& aReader) {
  const uint32_t requestId = aReader.ReadCardinal();
  aReader.ReadString();  // the folder of the file: the request names it
  const uint32_t touched = aReader.ReadCardinal();
  // Only a file the service asked for is taken, under the name it asked
  // for; the record gives its sizes and times. Answered, the request no
  // longer counts as pending when the client is lost later.
  std::string fileName;
  const bool known = WithProxy([&](INetworkLocatorProvider& aProxy) {
    return aProxy.IFileRequestDone(requestId, fileName);
  });
  if (!known) {
    // Sent again after it was answered, or never asked for: nothing to take.
    LogText("File record for request %d, which is not pending, skipped", {requestId});
    // The values are read and thrown away one by one, since the next record of the packet starts
    // right behind them.
    for (uint32_t files = aReader.ReadCount(kMinFileRecord); files > 0; --files)
      for (uint32_t resources = aReader.ReadCount(kMinResourceRecord); resources > 0; --resources) {
        aReader.ReadString();
        aReader.ReadUInt64();
        aReader.ReadUInt64();
        aReader.ReadUInt64();
        aReader.ReadCardinal();
      }
    return;
  }
  std::string first, second;
  if (!SplitPairedPath(fileName, first, second)) {
    first = fileName;
    second.clear();
  }
  // The job gets the folder of the first file and is marked scanned at once, because the record
  // brings the complete answer. Its fLibId holds the request id and not a library entry.
  auto job = TFontLocatorFolder::NewSingleFile(TPathInfo::FromPath(first).Path);
  job->Include(jfScanned);
  job->Include(jfShowStatus);
  job->fTouched = touched;
  job->fLibId = requestId;
  TFontLocatorFolder& added = *fWorkQueue.Add(std::move(job));
  fDirtyPaths = true;
  const uint32_t count = aReader.ReadCount(kMinFileRecord);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t resources = aReader.ReadCount(kMinResourceRecord);
    // The record must fit the request: one resource for a plain file, two for a pair.
    if (resources != (second.empty() ? 1u : 2u))
      RaiseError("File record for \"%s\" with %d resources", {fileName, resources});
    auto data = std::make_unique<TFontIndexData>(TGrabResourceProc{this});
    for (const std::string& path : {first, second}) {
      if (path.empty())
        continue;
      // The name sent by the client is read to move on and then ignored; the path comes from the
      // request.
      aReader.ReadString();
      TResourceInformation& res = data->AddResource();
      res.fPathInfo = TPathInfo::FromPath(path);
      res.fFileUpName = res.fPathInfo.FullNameUpperCase();
      res.fCreated = aReader.ReadUInt64();
      res.fModified = aReader.ReadUInt64();
      res.fSize = static_cast<uint32_t>(aReader.ReadUInt64());
      // Each resource carries a touch time; for a pair the one read last stays.
      data->fTouchTime = aReader.ReadCardinal();
    }
    added.AddFile(std::move(data));
    if (fStatus)
      fStatus->AddFileFound();
    ++fQueueCommitCount;
  }
}

bool TNetworkLocatorProvider::DeSerializeFolder(TBinaryDeSerializer& aReader) {
  const uint8_t flags = aReader.ReadByte();
  const uint32_t libEntry = aReader.ReadCardinal();
  const std::string path = aReader.ReadString();
  const uint32_t touched = aReader.ReadCardinal();
  // The slash at the end is required because FindJob compares whole paths and the parent path
  // below is built with one.
  if (path.empty() || path.back() != '/')
    RaiseError("Folder record for \"%s\", which is no folder", {path});
  // The record is read and checked whole before it changes anything, so
  // that a bad one leaves no half-made job behind.
  TFontLocatorFolder* job = nullptr;
  TFontLocatorFolder* parent = nullptr;
  std::string name;
  // Three kinds of record: more files for a job already queued, a requested root, or a subfolder
  // whose parent must already be queued. In a sound listing a parent therefore comes before its
  // subfolders.
  if (flags & kUNCFolderMore) {
    job = FindJob(path);
    if (!job)
      RaiseError("Could not find current job a %s!", {path});
    parent = job->fParent;
  } else if (flags & kUNCFolderRoot) {
    // Only a folder the service asked for becomes a root.
    std::lock_guard guard(fRootsLock);
    if (!fRequestedRoots.count({path, libEntry}))
      RaiseError("Root folder \"%s\" of entry %d was not asked for", {path, libEntry});
  } else {
    std::vector<std::string> parts;
    if (SplitPathComponents(path, parts) < 2)
      return false;
    std::string parentPath;
    // With the parts "/", "srv", "fonts" and "a" the parent path is "/srv/fonts/" and the name is
    // "a". The part "/" gets no second slash.
    for (size_t i = 0; i + 1 < parts.size(); ++i)
      parentPath += parts[i] == "/" ? std::string("/") : parts[i] + "/";
    parent = FindJob(parentPath);
    if (!parent)
      RaiseError("Could not find current job b %s!", {path});
    name = parts.back();
  }
  // A fault in the file list raises here, before a job is made or the root request is used up.
  std::vector<std::unique_ptr<TFontIndexData>> files = DeSerializeFiles(aReader, path, parent);

  if (!job) {
    std::unique_ptr<TFontLocatorFolder> made;
    if (parent) {
      made = std::make_unique<TFontLocatorFolder>(parent, name);
    } else {
      {
        // The request is used up by its first good record; later records for the same root have to
        // come with kUNCFolderMore.
        std::lock_guard guard(fRootsLock);
        if (auto it = fRequestedRoots.find({path, libEntry}); it != fRequestedRoots.end())
          fRequestedRoots.erase(it);
      }
      made = std::make_unique<TFontLocatorFolder>(nullptr, path);
      if (fShowStatus && !made->Has(jfShowStatus)) {
        made->Include(jfShowStatus);
        if (fStatus)
          fStatus->SetShowStatus(true);
      }
    }
    made->fTouched = touched;
    made->fLibId = libEntry;
    // The queue takes the bare object, so the unique_ptr gives it up. A subfolder goes in after
    // its parent, while a root is inserted by itself.
    job = made.release();
    if (parent)
      fWorkQueue.AddAfter(parent, *job);
    else
      fWorkQueue.Insert(*job);
    ++fFolderCommitCount;
  }
  // A folder may be spread over several records; without this flag the job stays open for more
  // files.
  if (flags & kUNCFolderScanned)
    job->Include(jfScanned);
  if (fStatus)
    fStatus->SetShowStatus(job->Has(jfShowStatus));
  for (auto& data : files) {
    job->AddFile(std::move(data));
    if (fStatus)
      fStatus->AddFileFound();
    ++fQueueCommitCount;
  }
  return true;
}

std::vector<std::unique_ptr<TFontIndexData>> TNetworkLocatorProvider::DeSerializeFiles(
    TBinaryDeSerializer& aReader, const std::string& aPath, const TFontLocatorFolder* aParent) {
  std::vector<std::unique_ptr<TFontIndexData>> files;
  const uint32_t count = aReader.ReadCount(kMinFileRecord);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t resources = aReader.ReadCount(kMinResourceRecord);
    // One resource is a plain font file; two are a metrics file with its outline file.
    if (resources < 1 || resources > 2)
      RaiseError("A file of \"%s\" with %d resources", {aPath, resources});
    auto data = std::make_unique<TFontIndexData>(TGrabResourceProc{this});
    for (uint32_t r = 0; r < resources; ++r) {
      const std::string name = aReader.ReadString();
      TResourceInformation& res = data->AddResource();
      if (IsBareName(name)) {
        res.fPathInfo = TPathInfo::FromPath(aPath, name);
      } else {
        // An outline file from the parent folder comes with its full path.
        const TPathInfo info = TPathInfo::FromPath(name);
        // A full path is accepted for the second resource alone, and its folder must be exactly
        // that of the parent job. For "/a/b/" with parent "/a/" the name "/a/x.pfb" passes, while
        // "/a/c/x.pfb" raises.
        if (r != 1 || !aParent || info.Path != aParent->fPath || !IsBareName(info.FullName))
          RaiseError("File \"%s\" does not belong to \"%s\"", {name, aPath});
        res.fPathInfo = info;
      }
      res.fFileUpName = res.fPathInfo.FullNameUpperCase();
      res.fCreated = aReader.ReadUInt64();
      res.fModified = aReader.ReadUInt64();
      res.fSize = static_cast<uint32_t>(aReader.ReadUInt64());
      data->fTouchTime = aReader.ReadCardinal();
    }
    files.push_back(std::move(data));
  }
  return files;
}

void TNetworkLocatorProvider::ProcessAbortedFiles() {
  std::vector<std::string> paths;
  {
    std::lock_guard guard(fAbortLock);
    // Swapping empties the shared list in one short step, so AbortFile is not held up by the
    // database work that follows.
    paths.swap(fAbortList);
  }
  if (paths.empty())
    return;
  SetActive(true);
  TFontIndexDataList list;
  try {
    // Declared before the transaction and so released after it: the write lock still holds while
    // the transaction ends, also when an exception leaves the block.
    TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 40, 30);
    TDBTransaction transaction(*fDBConn);
    for (const std::string& path : paths) {
      auto data = std::make_unique<TFontIndexData>(TGrabResourceProc{this});
      data->fNotAccessible = true;
      if (fStatus)
        fStatus->AddFileFound();
      std::string first, second;
      if (!SplitPairedPath(path, first, second)) {
        first = path;
        second.clear();
      }
      for (const std::string& file : {first, second}) {
        if (file.empty())
          continue;
        TResourceInformation& res = data->AddResource();
        res.fPathInfo = TPathInfo::FromPath(file);
        res.fFileUpName = res.fPathInfo.FullNameUpperCase();
        int32_t parent = 0;
        bool created = false;
        // Creates the folder's row if needed and gives its id, which the index data must carry
        // when it reaches the preindexer.
        res.fPathId = fDBResPathSQL->MakeFullPath(res.fPathInfo.Path, parent, 0, created);
        res.fParentPathId = parent;
        res.fNewPath = true;
      }
      list.push_back(std::move(data));
    }
    transaction.Commit();
  } catch (const Exception& e) {
    TExceptionHandler::StoreInfo(SafeFormat("TNetworkLocatorProvider.ProcessAbortedFiles %d", {platform::GetTickCount()}),
                                 e.Message());
    LogError("Recording files as not accessible failed: %s", {e.Message()});
    // The ids come from a transaction that was not committed, so none of this data may be handed
    // on.
    list.clear();
  }
  // Handed on once their folder rows are there for everyone.
  for (auto& data : list)
    fLocator->PreIndexer().AddFontIndexData(std::move(data));
}

void TNetworkLocatorProvider::DoProviderLost() {
  // Cleared first, so that a loss reported during the cleanup sets it again and is handled in a
  // later round.
  fProviderLost = false;
  // No closing marker will come from this client; without this the provider would count as active
  // until another listing closed.
  fClosedSerial = fRequestSerial.load();
  ResetCycles();
  {
    std::lock_guard guard(fRootsLock);
    fRequestedRoots.clear();
  }
  // What arrived is committed; the rest can never be finished by this
  // client and would shadow the next listing of the same folders.
  try {
    CheckCommit();
  } catch (const Exception& e) {
    LogError("TNetworkLocatorProvider: %s", {e.Message()});
  }
  if (fWorkQueue.Count() > 0)
    DropWorkQueue();
}

void TNetworkLocatorProvider::ResetCycles() {
  std::vector<std::unique_ptr<TNetworkLocatorUNCData>> dropped;
  {
    std::lock_guard guard(fDataLock);
    // The packets are moved out and so destroyed after the lock is released.
    dropped.swap(fDataList);
    // Together these three values make the next client start with packet 1 of cycle 1.
    fStartNewCycle = true;
    fCurrentCycleId = 0;
    fExpectedCounter = 1;
  }
  // Each dropped packet counts as taken, or a thread waiting for that total would sit out its
  // whole time limit.
  for (size_t i = 0; i < dropped.size(); ++i)
    PacketTaken();
}

// ------------------------------------------------------------------ unit

void NetworkProviderUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(NetworkProviderUnit, 41);
      break;
    case ieInitialize:
      TFontLocator::RegisterProvider(FontLocatorProviderClassOf<TNetworkLocatorProvider>());
      break;
    case ieFinalize:
      TFontLocator::UnregisterProvider(FontLocatorProviderClassOf<TNetworkLocatorProvider>());
      break;
  }
}

namespace {
// Brings in the unit function during static initialization; the later events add the provider
// class to the locator and remove it again.
const TUnitRegistration gRegistration(NetworkProviderUnit);
} // namespace

} // namespace qv
