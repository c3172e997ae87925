#include "desktop/client/glyphwarden/fontcache.h"

#include "desktop/client/fontlibrary.h"
#include "desktop/client/glyphwarden/fontcache/trialrender.h"
#include "desktop/client/glyphwarden/sysinfomemory.h"
#include "desktop/client/utils/simpletruetypefont.h"
#include "foundation/debug/logging.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/garbagecollector.h"
#include "platform/clock.h"
#include "platform/registry.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFontDatabase>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <deque>
#include <mutex>

namespace qv::desktop {

namespace {

constexpr const char* kGlyphwardenKey = "Software\\Quorvane\\Glyphwarden";

// One counter for the whole process, so concurrent loads never share a name.
std::atomic<std::uint32_t> gPrivateNameCounter{0};

// Every use of Qt's font database by the cache (adding and removing fonts,
// their families) goes one at a time. Qt serialises its database itself,
// but with locks the thread checker cannot see; this lock makes the order
// visible. The trial render does not need it: it draws from the loaded
// bytes with FreeType, not through the database.
std::mutex gFontDatabaseLock;

std::atomic<void (*)(std::uint32_t)> gLoadHook{nullptr};

std::string Utf8(std::u16string_view aText) {
  return QString::fromUtf16(aText.data(), static_cast<qsizetype>(aText.size())).toStdString();
}

std::u16string Utf16(const QString& aText) { return aText.toStdU16String(); }

void RemoveFont(const TFontCacheItem& aItem) {
  if (aItem.ResHandle >= 0) {
    std::lock_guard fonts(gFontDatabaseLock);
    QFontDatabase::removeApplicationFont(aItem.ResHandle);
  }
}

// The Type 1 outline file of a "<pfm>|<pfb>" path pair; the path itself otherwise.
QString OutlineFile(const std::string& aResPath) {
  std::string path = aResPath;
  std::size_t start = 0;
  while (start <= aResPath.size()) {
    const std::size_t end = std::min(aResPath.find('|', start), aResPath.size());
    const std::string part = aResPath.substr(start, end - start);
    if (part.size() > 4) {
      std::string ext = part.substr(part.size() - 4);
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext == ".pfb" || ext == ".pfa")
        path = part;
    }
    start = end + 1;
  }
  return QString::fromStdString(path);
}

} // namespace

int FontCacheMaxSize(std::uint64_t aTotalPhysical, std::uint64_t aFreePhysical, float aPercentInUse) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  std::uint64_t size = aTotalPhysical / kGiB * 100 + 200;
  if (aPercentInUse > 50.0f)
    size = aFreePhysical / kGiB * 50 + 50;
  return static_cast<int>(std::min<std::uint64_t>(size, 500));
}

// --- TFontCacheItem --------------------------------------------------------------------

TFontCacheItem::~TFontCacheItem() {
  TLogCollector::LogString("TFontCacheItem.Destroy %s ColID %d %s ResHanlde %d %d",
                           {Utf8(FullFontNameOrg), CollectionId, ResPath, ResHandle, fLoaded});
  Preview.reset();
  if (fLoaded)
    RemoveFont(*this);
}

TFontCacheQueryInfo TFontCacheItem::QueryStatus() const {
  TFontCacheQueryInfo info;
  info.FullNameLoad = FullFontNameLoad;
  switch (Status) {
  case fcisRequested:
  case fcisQueued: info.Status = cqrNotCachedPending; break;
  case fcisReady: info.Status = cqrCached; break;
  case fcisError: info.Status = cqrNotCachedFailure; break;
  }
  return info;
}

TFontCacheQueryInfo TFontCacheItem::AddRef() {
  ++fLockCount;
  return QueryStatus();
}

void TFontCacheItem::Release() {
  if (fLockCount > 0)
    --fLockCount;
}

void TFontCacheItem::Unload() {
  if (!fLoaded)
    return;
  TLogCollector::LogString("TFontCacheItem.Unload %d %s", {CollectionId, Utf8(FullFontNameOrg)});
  fLoaded = false;
  Status = fcisQueued;
  RemoveFont(*this);
  ResHandle = -1;
}

// --- eviction ---------------------------------------------------------------------------

bool TFontCacheSorter::operator()(const std::unique_ptr<TFontCacheItem>& a,
                                  const std::unique_ptr<TFontCacheItem>& b) const {
  if (a.get() == b.get())
    return false;
  const bool aFailed = a->Status == fcisError, bFailed = b->Status == fcisError;
  if (aFailed != bFailed)
    return bFailed;
  if (a->LockCount() != b->LockCount())
    return a->LockCount() > b->LockCount();
  return a->Touched > b->Touched;
}

TFontCacheItemList MakeRoom(TFontCacheItemList& aItems, int aMaxSize) {
  TFontCacheItemList removed;
  const auto count = static_cast<long>(aItems.size());
  long target = count;
  if (aMaxSize < count)
    target = std::lrint(aMaxSize * 0.8);  // halves to the even neighbour
  if (target >= count)
    return removed;
  std::stable_sort(aItems.begin(), aItems.end(), TFontCacheSorter());
  for (long i = count - 1; i >= 0 && static_cast<long>(aItems.size()) > target; --i) {
    TFontCacheItem& item = *aItems[static_cast<std::size_t>(i)];
    if (item.LockCount() != 0)
      break;
    if (item.Status != fcisReady && item.Status != fcisError)
      continue;
    TLogCollector::LogString("Font cached removes font with collection id %d", {item.CollectionId});
    removed.push_back(std::move(aItems[static_cast<std::size_t>(i)]));
    aItems.erase(aItems.begin() + i);
  }
  return removed;
}

// --- TFontCacheJob ----------------------------------------------------------------------

struct TFontCachePool::TLoadedFace {
  QByteArray Data;  // the bytes handed to Qt (renamed where the font allows it)
  QString File;     // or the file of a path-loaded font
};

// A load handed to the font adder: what the worker gives it, Qt's answer,
// and whether the trial render got its canvas. The worker (after its trial
// render) and the adder (after the add) each arrive once; the last to arrive
// ends the load, so neither waits for the other.
struct TFontAddRequest {
  TFontCacheItem* Item = nullptr;  // not owned: a queued item stays while its load runs
  QByteArray Data;
  std::u16string PrivateName;  // empty: the font keeps its own name
  std::string NameOrg;         // UTF-8, for the crash marker and the log
  std::uint32_t CollectionId = 0;
  std::uint32_t ResSize = 0;
  bool Retried = false;  // the add was repeated
  // The adder's answer, written before it arrives.
  int Id = -1;
  QStringList Families;
  // The worker's, written before it arrives.
  bool Drawn = true;
  std::atomic<int> Parties{2};
};

// Qt's font database takes one font at a time, and its add is the dearest
// step of a load. Workers that each waited for it in turn would leave it
// idle after every add for as long as the scheduler takes to wake the next
// one, so their adds are combined: a worker queues its font and, when no
// other worker is adding, adds the queue itself until it is empty, while
// the others go on with their trial renders and their next fonts. A worker
// that finds the adder has had its turn (kTurn adds) takes over from it, so
// that the adder's own font does not wait for its trial render while a
// long burst of fonts goes by. While a worker adds a font its crash marker
// slot names that font. Each add takes the font database lock on its own,
// so that the GUI thread's removals get in between.
class TFontCachePool::TFontAdder {
public:
  explicit TFontAdder(TFontCachePool& aPool) : fPool(aPool) {}

  void Submit(std::shared_ptr<TFontAddRequest> aRequest, int aWorker) {
    const std::shared_ptr<TFontAddRequest> own = aRequest;
    std::unique_lock lock(fLock);
    fQueue.push_back(std::move(aRequest));
    if (fAdding && fTurn < kTurn)
      return;  // the worker adding now takes it before it stops
    fAdding = true;
    fTurn = 0;
    const std::uint64_t turn = ++fTurns;
    while (!fQueue.empty() && turn == fTurns) {
      const std::shared_ptr<TFontAddRequest> next = std::move(fQueue.front());
      fQueue.pop_front();
      ++fTurn;
      lock.unlock();
      if (next != own)
        fPool.fLoadMarkers->Begin(aWorker, next->NameOrg, next->CollectionId);
      try {
        std::lock_guard fonts(gFontDatabaseLock);
        next->Id = QFontDatabase::addApplicationFontFromData(next->Data);
        if (next->Id >= 0 && next->PrivateName.empty())
          next->Families = QFontDatabase::applicationFontFamilies(next->Id);
      } catch (const std::exception& e) {
        TLogCollector::LogError("TFontCache: adding a font failed: %s", {e.what()});
      }
      try {
        fPool.Arrive(next);
      } catch (const std::exception& e) {
        // The queue is still drained: the workers that queued fonts rely on it.
        TExceptionHandler::StoreException(std::string("TFontCache: ending a load failed: ") + e.what());
      }
      lock.lock();
    }
    if (turn == fTurns)
      fAdding = false;  // else another worker took over and drains the queue
    lock.unlock();
    fPool.fLoadMarkers->Begin(aWorker, own->NameOrg, own->CollectionId);
  }

private:
  static constexpr int kTurn = 8;

  TFontCachePool& fPool;
  std::mutex fLock;
  std::deque<std::shared_ptr<TFontAddRequest>> fQueue;
  bool fAdding = false;
  int fTurn = 0;             // adds of the current adder
  std::uint64_t fTurns = 0;  // adders so far; the current one's number
};

void TFontCacheJob::Execute(int aWorkerId) {
  if (fRetry) {
    fPool.RetryAdd(*this, aWorkerId);
    return;
  }
  std::u16string nameOrg;
  std::uint32_t collectionId = 0;
  {
    std::lock_guard list(fPool.fListLock);
    nameOrg = Item->FullFontNameOrg;
    collectionId = Item->CollectionId;
  }
  // The marker names the font whose load or trial render was running when the
  // process ended; the worker's slot is cleared when it is done with the
  // font (while another worker adds it to Qt, that worker's slot names it).
  // A load that ends in an exception keeps its font named.
  TFontLoadMarkers& markers = *fPool.fLoadMarkers;
  markers.Begin(aWorkerId, Utf8(nameOrg), collectionId);
  TFontCachePool::TLoadedFace face;
  bool arrived = false;
  try {
    if (auto* hook = gLoadHook.load())
      hook(collectionId);
    fJobResult = fPool.StartLoad(*this, *Item, face, aWorkerId);

    // The trial render, while Qt adds the font: a font that cannot draw
    // fails here rather than in a panel (and one that crashes the
    // rasteriser does so under the marker).
    const int pixels = static_cast<int>(std::lround(16.0 * InitScreenPixelsPerInch() / 72));  // 16 points
    const TTrialRenderResult drawn = TrialRender(face.Data.constData(), static_cast<std::size_t>(face.Data.size()),
                                                 face.File.toStdString(), pixels);
    if (drawn == TTrialRenderResult::NoCanvas) {
      TExceptionHandler::StoreException("TFontCacheJob failed to get canvas handle for font " + Utf8(nameOrg));
      fJobResult = false;
    } else if (drawn == TTrialRenderResult::NoFont && (fJobResult || fAdd)) {
      TLogCollector::LogString("TFontCacheJob.Execute: the trial render could not open %s ColID %d",
                               {Utf8(nameOrg), collectionId});
    }
    if (fAdd) {
      fAdd->Drawn = drawn != TTrialRenderResult::NoCanvas;
      // Our hold on the bytes ends before the load does, so that it comes
      // before Qt lets go of them when the font is removed.
      face.Data = QByteArray();
      markers.End(aWorkerId);
      arrived = true;
      fPool.Arrive(fAdd);
      return;
    }
  } catch (...) {
    markers.Keep(aWorkerId);
    // A handed-over load then follows Qt's answer.
    if (fAdd && !arrived) {
      face.Data = QByteArray();
      fPool.Arrive(fAdd);
    }
    throw;
  }
  markers.End(aWorkerId);
  fRenderSpeed = 0;
}

void SetFontCacheLoadHookForTesting(void (*aHook)(std::uint32_t aCollectionId)) { gLoadHook = aHook; }

// --- TFontCachePool ---------------------------------------------------------------------

TFontCachePool::TFontCachePool(int aPoolSize, TGlyphwardenPreviewGenerator* aPreviews)
    : TThreadPool(aPoolSize, 0, "TFontCachePool"), fPreviews(aPreviews) {
  SetAutoStart(true);
  SetHandOff(true);
  SetFontComplexity(tfcAcceptNormal);
  tzset();  // the crash markers' time texts read it on the workers
  fCrashMarkers = RecoverFontLoadMarkers();
  fLoadMarkers = std::make_unique<TFontLoadMarkers>(aPoolSize);
  fAdder = std::make_unique<TFontAdder>(*this);
  try {
    const TSysInfoMemory memory;
    fMaxSize = FontCacheMaxSize(memory.Physical().Total, memory.Physical().Free, memory.Physical().Percent);
  } catch (const Exception& e) {
    TLogCollector::LogError("TFontCache: no memory figures, the size limit stays %d: %s", {fMaxSize.load(), e.Message()});
  }
  TLogCollector::WatchValue("TFontCache.MaxSize", fMaxSize.load());
  try {
    const platform::RegKey key = platform::RegKey::Create(platform::HKEY_CURRENT_USER, kGlyphwardenKey);
    if (const auto value = key.TryReadValue("SafeMode"))
      fSafeMode = value->type == platform::REG_QWORD ? value->AsQword() != 0 : value->AsDword() != 0;
  } catch (const std::exception& e) {
    TLogCollector::LogError("TFontCache: SafeMode could not be read: %s", {e.what()});
    fSafeMode = false;
  }
}

TFontCachePool::~TFontCachePool() {
  Shutdown();
  fLoadMarkers.reset();  // every load is over
  TLogCollector::LogString("TFontCache.Destroy 2");
  {
    std::lock_guard list(fListLock);
    fItemList.clear();
  }
  TLogCollector::LogString("TFontCache.Destroy 3");
  {
    std::lock_guard events(fReadyEventsLock);
    // A listener left registered would be called into after it went; it is
    // reported, not raised from a destructor.
    if (!fReadyEvents.empty())
      TExceptionHandler::StoreException("Afmelden aub!!!");
  }
  TLogCollector::LogString("TFontCache.Destroy - I'm outta here");
}

void TFontCachePool::SetFontComplexity(TFontComplexity aValue) {
  fFontComplexity = aValue;
  static constexpr std::uint32_t kSpeeds[] = {1000, 100, 40, 10};
  fMaxSpeed = kSpeeds[std::clamp(static_cast<int>(aValue), 0, 3)];
}

int TFontCachePool::Count() const {
  std::lock_guard list(fListLock);
  return static_cast<int>(fItemList.size());
}

std::uint64_t TFontCachePool::TotalMemory() const {
  std::lock_guard list(fListLock);
  return fTotalMemory;
}

std::uint32_t TFontCachePool::LockCountOf(std::uint32_t aCollectionId) const {
  std::lock_guard list(fListLock);
  const TFontCacheItem* item = Find(aCollectionId);
  return item != nullptr ? item->LockCount() : 0;
}

TFontCacheItem* TFontCachePool::Find(std::uint32_t aCollectionId) const {
  for (auto it = fItemList.rbegin(); it != fItemList.rend(); ++it)
    if ((*it)->CollectionId == aCollectionId)
      return it->get();
  return nullptr;
}

TFontCacheQueryInfo TFontCachePool::CacheAndRef(std::uint32_t aCollectionId, std::u16string_view aFullFontName,
                                                TFontType aFontType) {
  return DoCache(aCollectionId, aFullFontName, aFontType, true);
}

void TFontCachePool::Cache(std::uint32_t aCollectionId, std::u16string_view aFullFontName, TFontType aFontType) {
  DoCache(aCollectionId, aFullFontName, aFontType, false);
}

TFontCacheQueryInfo TFontCachePool::DoCache(std::uint32_t aCollectionId, std::u16string_view aFullFontName,
                                            TFontType aFontType, bool aRef) {
  TFontCacheQueryInfo result;
  if (fSafeMode) {
    result.Status = cqrNotCachedFailure;
    return result;
  }
  result.Status = cqrNotCachedPending;
  std::lock_guard list(fListLock);
  if (TFontCacheItem* item = Find(aCollectionId)) {
    item->Touched = ++fCounter;
    if (aRef)
      result = item->AddRef();
    TLogCollector::LogString("CacheAndRef CollectionId %d - Cache hit! LockCount: %d",
                             {aCollectionId, item->LockCount()});
    return result;
  }
  TLogCollector::LogString("CacheAndRef CollectionId %d - Requesting!", {aCollectionId});
  auto item = std::make_unique<TFontCacheItem>();
  item->Status = fcisRequested;
  item->FontType = aFontType;
  item->CollectionId = aCollectionId;
  item->FullFontNameOrg = aFullFontName;
  item->Touched = ++fCounter;
  if (aRef)
    item->AddRef();
  if (fPreviews != nullptr)
    item->PreviewId = fPreviews->RequestPreview(
        static_cast<std::int32_t>(aCollectionId), aFontType == ftPostScript,
        TGlyphwardenPreviewGeneratorReadyCallback::Of<&TFontCachePool::PreviewReady>(this));
  fItemList.push_back(std::move(item));
  return result;
}

TFontCacheQueryInfo TFontCachePool::QueryCache(std::uint32_t aCollectionId) {
  TFontCacheQueryInfo result;
  std::lock_guard list(fListLock);
  if (TFontCacheItem* item = Find(aCollectionId)) {
    item->Touched = ++fCounter;
    result = item->QueryStatus();
  }
  return result;
}

TFontCacheQueryInfo TFontCachePool::Ref(std::uint32_t aCollectionId) {
  TFontCacheQueryInfo result;
  std::lock_guard list(fListLock);
  if (TFontCacheItem* item = Find(aCollectionId)) {
    result = item->AddRef();
    TLogCollector::LogString("Ref CollectionId %d - Cache hit! LockCount: %d", {aCollectionId, item->LockCount()});
  } else {
    TLogCollector::LogString("[ ERROR ] Ref aCollectionId %d is not in the cache!!", {aCollectionId});
  }
  return result;
}

void TFontCachePool::UnRef(std::uint32_t aCollectionId) {
  std::lock_guard list(fListLock);
  if (TFontCacheItem* item = Find(aCollectionId)) {
    item->Release();
    TLogCollector::LogString("UnRef CollectionId %d - Cache hit! LockCount: %d", {aCollectionId, item->LockCount()});
  } else {
    TLogCollector::LogString("[ ERROR ] UnRef aCollectionId %d is not in the cache!!", {aCollectionId});
  }
}

void TFontCachePool::Unload(std::uint32_t aCollectionId) {
  std::lock_guard list(fListLock);
  if (TFontCacheItem* item = Find(aCollectionId)) {
    TLogCollector::LogString("Unload CollectionId %d - Cache hit! LockCount: %d", {aCollectionId, item->LockCount()});
    item->Unload();
  } else {
    TLogCollector::LogString("[ ERROR ] Unload aCollectionId %d is not in the cache!!", {aCollectionId});
  }
}

void TFontCachePool::RemoveItems(TFontCacheItemList aItems) {
  for (const auto& item : aItems)
    fTotalMemory -= std::min<std::uint64_t>(fTotalMemory, item->Memory);
  aItems.clear();  // unloads their fonts
}

void TFontCachePool::Flush(const TCardinalList& aCollectionIds) {
  if (aCollectionIds.empty())
    return;
  std::lock_guard list(fListLock);
  TFontCacheItemList removed;
  for (auto it = fItemList.begin(); it != fItemList.end();) {
    if ((*it)->Status != fcisQueued && aCollectionIds.IndexOf((*it)->CollectionId) >= 0) {
      TLogCollector::LogString("Font cached removes font with collection id %d", {(*it)->CollectionId});
      removed.push_back(std::move(*it));
      it = fItemList.erase(it);
    } else {
      ++it;
    }
  }
  RemoveItems(std::move(removed));
}

void TFontCachePool::Flush() {
  std::lock_guard list(fListLock);
  TFontCacheItemList removed;
  for (auto it = fItemList.begin(); it != fItemList.end();) {
    if ((*it)->Status != fcisQueued) {
      removed.push_back(std::move(*it));
      it = fItemList.erase(it);
    } else {
      ++it;
    }
  }
  RemoveItems(std::move(removed));
}

void TFontCachePool::RegisterNotifier(TFontCacheReadyEvent aNotifier) {
  std::lock_guard events(fReadyEventsLock);
  fReadyEvents.push_back(aNotifier);
}

void TFontCachePool::UnRegisterNotifier(TFontCacheReadyEvent aNotifier) {
  std::lock_guard events(fReadyEventsLock);
  const auto it = std::find(fReadyEvents.begin(), fReadyEvents.end(), aNotifier);
  if (it != fReadyEvents.end())
    fReadyEvents.erase(it);
}

void TFontCachePool::PreviewReady(TGlyphwardenPreviewGeneratorReadyParms& aParms, bool& aAccepted) {
  TLogCollector::LogString("PreviewReady - %d", {aParms.RequestId()});
  std::lock_guard list(fListLock);
  TFontCacheItem* item = nullptr;
  for (auto it = fItemList.rbegin(); it != fItemList.rend() && item == nullptr; ++it)
    if ((*it)->PreviewId == aParms.RequestId())
      item = it->get();
  if (item == nullptr || item->Status != fcisRequested) {
    TLogCollector::LogString("PreviewReady: -=-=-=-=- END -=-=-=-=-");
    return;
  }
  if (aParms.Previews().empty() || !aParms.Previews().front()) {
    // Nothing arrived to load: the font failed, as a load without bytes does.
    item->Status = fcisError;
    return;
  }
  item->Preview = std::move(aParms.Previews().front());
  item->Status = fcisQueued;
  aAccepted = true;
  ++fLoadsInProgress;
  AddJob(std::make_unique<TFontCacheJob>(*this, *item));
}

bool TFontCachePool::JobCanStart(TPoolJob& aJob) {
  auto& job = static_cast<TFontCacheJob&>(aJob);
  bool canStart = false;
  std::u16string name;
  TFontCacheItemList removed;
  {
    std::lock_guard list(fListLock);
    // The job's own item is referenced while room is made, so it stays.
    job.Item->AddRef();
    removed = MakeRoom(fItemList, fMaxSize);
    job.Item->Release();
    canStart = job.Item->Status == fcisQueued;
    name = job.Item->FullFontNameOrg;
    RemoveItems(std::move(removed));
  }
  TLogCollector::LogString("JobCanStart ?: %s %s", {canStart ? "True" : "False", Utf8(name)});
  return canStart;
}

bool TFontCachePool::StartLoad(TFontCacheJob& aJob, TFontCacheItem& aItem, TLoadedFace& aFace, int aWorker) {
  TFontType type;
  bool already;
  const TFontPreview* preview;
  std::uint32_t collectionId;
  std::u16string nameOrg;
  {
    std::lock_guard list(fListLock);
    aItem.FullFontNameLoad = aItem.FullFontNameOrg;
    type = aItem.FontType;
    already = aItem.fLoaded || aItem.ResHandle >= 0;
    preview = aItem.Preview.get();
    collectionId = aItem.CollectionId;
    nameOrg = aItem.FullFontNameOrg;
  }
  TLogCollector::LogString("TFontCacheItem.Load %d %s", {collectionId, Utf8(nameOrg)});
  if (already)
    return true;
  if (preview == nullptr)
    return false;

  if (type == ftPostScript) {
    // Private to this process and left out of every font list but its own.
    std::unique_lock fonts(gFontDatabaseLock);
    aFace.File = OutlineFile(preview->ResPath());
    const int id = QFontDatabase::addApplicationFont(aFace.File);
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    fonts.unlock();
    std::lock_guard list(fListLock);
    aItem.ResPath = preview->ResPath();
    if (id < 0) {
      TLogCollector::LogString("TFontCacheJob.Execute - AddFontResourceExW failed");
      aFace.File.clear();
      return false;
    }
    aItem.ResHandle = id;
    aItem.fLoaded = true;
    if (!families.isEmpty())
      aItem.FullFontNameLoad = Utf16(families.front());
    return true;
  }
  if (preview->ResSize() == 0) {
    TLogCollector::LogString("TFontCacheJob.Execute : Errrm... summary ready, but no blob assigned ?\?\?!!?\?");
    return false;
  }

  // One copy of the bytes, into the buffer Qt keeps; a private name is
  // written into it on the way.
  auto request = std::make_shared<TFontAddRequest>();
  const std::string& bytes = preview->ResBlob();
  QByteArray& data = aFace.Data;
  if (type == ftTrueType_Obsolete || type == ftOpenTypeTT || type == ftOpenTypeCFF) {
    TSimpleTrueTypeFontRenamer font(bytes);
    if (font.CanChangeFontName()) {
      const std::string name =
          "TMP" + std::to_string(collectionId) + "R" + std::to_string(gPrivateNameCounter.fetch_add(1) + 1);
      request->PrivateName.assign(name.begin(), name.end());
      font.SetFontName(request->PrivateName);
      data = QByteArray(static_cast<qsizetype>(font.Size()), Qt::Uninitialized);
      font.WriteTo(data.data());
    }
  }
  if (request->PrivateName.empty())
    data = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  request->Item = &aItem;
  request->Data = data;
  request->NameOrg = Utf8(nameOrg);
  request->CollectionId = collectionId;
  request->ResSize = preview->ResSize();
  // The bytes are Qt's now: the preview goes at once, here on the worker and
  // outside the list lock (giving back megabytes takes a while).
  std::unique_ptr<TFontPreview> used;
  {
    std::lock_guard list(fListLock);
    used = std::move(aItem.Preview);
  }
  used.reset();
  aJob.fAdd = request;
  fAdder->Submit(std::move(request), aWorker);
  return false;  // the load ends in EndLoad
}

void TFontCachePool::Arrive(const std::shared_ptr<TFontAddRequest>& aRequest) {
  if (aRequest->Parties.fetch_sub(1, std::memory_order_acq_rel) == 1)
    EndLoad(aRequest);
}

void TFontCachePool::EndLoad(const std::shared_ptr<TFontAddRequest>& aRequest) {
  TFontAddRequest& load = *aRequest;
  const std::uint32_t collectionId = load.CollectionId;
  const int id = load.Id;
  if (id < 0 && !load.PrivateName.empty() && !load.Retried) {
    // Once more after 100 ms, on a worker of its own, so that no add waits.
    auto retry = std::make_unique<TFontCacheJob>(*this, *load.Item);
    retry->fAdd = aRequest;
    retry->fRetry = true;
    AddJob(std::move(retry));
    return;
  }
  if (load.Retried)
    TLogCollector::LogString(id >= 0 ? "TFontCacheJob.Execute %s ColID %d Now Works ResHanlde %d"
                                     : "TFontCacheJob.Execute %s ColID %d Still Fails ResHanlde %d",
                             {Utf8(load.PrivateName), collectionId, id});
  TLogCollector::LogString("TFontCacheJob.Execute %s ColID %d ResHanlde %d", {load.NameOrg, collectionId, id});
  std::uint64_t total = 0;
  int count = 0;
  {
    std::lock_guard list(fListLock);
    TFontCacheItem& item = *load.Item;
    if (id < 0) {
      TLogCollector::LogError("TFontCacheJob.Execute : Failed to load font from memory!! CollectionId: %d",
                              {collectionId});
    } else {
      item.ResHandle = id;
      item.Memory = load.ResSize;
      item.fLoaded = true;
      if (!load.PrivateName.empty())
        item.FullFontNameLoad = load.PrivateName;
      else if (!load.Families.isEmpty())
        // A font loaded under its own name is drawn with the family it declares.
        item.FullFontNameLoad = Utf16(load.Families.front());
    }
    item.Status = id >= 0 && load.Drawn ? fcisReady : fcisError;
    item.RenderSpeed = 0;
    item.Preview.reset();
    load.Data = QByteArray();  // Qt's copy is the font's now
    fTotalMemory += item.Memory;
    total = fTotalMemory;
    count = static_cast<int>(fItemList.size());
  }
  LoadEnded(total, count);
}

void TFontCachePool::RetryAdd(TFontCacheJob& aJob, int aWorker) {
  TFontAddRequest& load = *aJob.fAdd;
  fLoadMarkers->Begin(aWorker, load.NameOrg, load.CollectionId);
  TThreadEx::SleepFor(100);
  {
    std::lock_guard fonts(gFontDatabaseLock);
    load.Id = QFontDatabase::addApplicationFontFromData(load.Data);
  }
  fLoadMarkers->End(aWorker);
  load.Retried = true;
  EndLoad(aJob.fAdd);
}

void TFontCachePool::LoadEnded(std::uint64_t aTotal, int aCount) {
  TLogCollector::WatchValue("TFontCache.TotalMemory MB", static_cast<std::int64_t>(aTotal >> 20));
  TLogCollector::WatchValue("TFontCache.Count", aCount);
  const bool dry = --fLoadsInProgress == 0;
  if (++fJobCounter > 20 || dry)
    DoneNotification();
}

void TFontCachePool::JobFinished(std::unique_ptr<TPoolJob> aJob) {
  auto& job = static_cast<TFontCacheJob&>(*aJob);
  if (!job.fAdd) {
    int count = 0;
    std::uint64_t total = 0;
    {
      std::lock_guard list(fListLock);
      TFontCacheItem& item = *job.Item;
      item.Status = job.JobResult() ? fcisReady : fcisError;
      item.RenderSpeed = job.RenderSpeed();
      item.Preview.reset();
      fTotalMemory += item.Memory;
      total = fTotalMemory;
      count = static_cast<int>(fItemList.size());
    }
    LoadEnded(total, count);
  }
  TThreadPool::JobFinished(std::move(aJob));
}

void TFontCachePool::JobRefused(std::unique_ptr<TPoolJob> aJob) {
  if (--fLoadsInProgress == 0)
    DoneNotification();
  TThreadPool::JobRefused(std::move(aJob));
}

void TFontCachePool::JobCancelled(std::unique_ptr<TPoolJob> aJob) {
  --fLoadsInProgress;
  TThreadPool::JobCancelled(std::move(aJob));
}

void TFontCachePool::TerminateRequested() {
  TThreadPool::TerminateRequested();
  if (fPreviews != nullptr)
    fPreviews->AbortRequests(TGlyphwardenPreviewGeneratorReadyCallback::Of<&TFontCachePool::PreviewReady>(this));
}

void TFontCachePool::DoneNotification() {
  fJobCounter = 0;
  if (QCoreApplication::instance() == nullptr || QCoreApplication::closingDown()) {
    TLogCollector::LogString("MMM... the application is no longer running.");
    return;
  }
  {
    std::lock_guard events(fReadyEventsLock);
    if (fReadyEvents.empty())
      return;
  }
  try {
    TThreadEx::Synchronize("TFontCache.Done", [this] {
      TLogCollector::LogString("TFontCache.SyncDone");
      std::vector<TFontCacheReadyEvent> events;
      {
        std::lock_guard guard(fReadyEventsLock);
        events = fReadyEvents;
      }
      try {
        for (const TFontCacheReadyEvent& event : events)
          event();
      } catch (const std::exception& e) {
        TExceptionHandler::StoreException(std::string("TFontCache.Done raised an exception: ") + e.what());
      }
    });
  } catch (const Exception& e) {
    TLogCollector::LogError("TFontCache.Done could not reach the GUI thread: %s", {e.Message()});
  }
}

// --- TGlyphwardenFontCache --------------------------------------------------------------

TGlyphwardenFontCache::TGlyphwardenFontCache(TGlyphwardenPreviewGenerator* aPreviews) : fPreviews(aPreviews) {}

TGlyphwardenFontCache::~TGlyphwardenFontCache() = default;

void TGlyphwardenFontCache::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenFontCacheException(aMessage);
}

void TGlyphwardenFontCache::Load(fontlib::IQVLMXClient* aClient) {
  TGlyphwardenClientModule::Load(aClient);
  fPool = std::make_unique<TFontCachePool>(4, fPreviews);
}

void TGlyphwardenFontCache::Stop() {
  if (fPool) {
    fPool->Terminate();
    fPool->WaitFor(INFINITE);
  }
  TGlyphwardenClientModule::Stop();
}

void TGlyphwardenFontCache::Unload() {
  TGlyphwardenClientModule::Unload();
  fPool.reset();
}

TFontCacheQueryInfo TGlyphwardenFontCache::CacheAndRef(std::uint32_t aCollectionId, std::u16string_view aFullFontName,
                                                       TFontType aFontType) {
  return fPool ? fPool->CacheAndRef(aCollectionId, aFullFontName, aFontType) : TFontCacheQueryInfo{};
}

void TGlyphwardenFontCache::Cache(std::uint32_t aCollectionId, std::u16string_view aFullFontName,
                                  TFontType aFontType) {
  if (fPool)
    fPool->Cache(aCollectionId, aFullFontName, aFontType);
}

TFontCacheQueryInfo TGlyphwardenFontCache::QueryCache(std::uint32_t aCollectionId) {
  return fPool ? fPool->QueryCache(aCollectionId) : TFontCacheQueryInfo{};
}

TFontCacheQueryInfo TGlyphwardenFontCache::Ref(std::uint32_t aCollectionId) {
  return fPool ? fPool->Ref(aCollectionId) : TFontCacheQueryInfo{};
}

void TGlyphwardenFontCache::UnRef(std::uint32_t aCollectionId) {
  if (fPool)
    fPool->UnRef(aCollectionId);
}

void TGlyphwardenFontCache::Unload(std::uint32_t aCollectionId) {
  if (fPool)
    fPool->Unload(aCollectionId);
}

void TGlyphwardenFontCache::Flush(const TCardinalList& aCollectionIds) {
  if (fPool)
    fPool->Flush(aCollectionIds);
}

void TGlyphwardenFontCache::Flush() {
  if (fPool)
    fPool->Flush();
}

void TGlyphwardenFontCache::RegisterNotifier(TFontCacheReadyEvent aNotifier) {
  if (fPool)
    fPool->RegisterNotifier(aNotifier);
}

void TGlyphwardenFontCache::UnRegisterNotifier(TFontCacheReadyEvent aNotifier) {
  if (fPool)
    fPool->UnRegisterNotifier(aNotifier);
}

bool TGlyphwardenFontCache::SafeMode() const { return fPool && fPool->SafeMode(); }

} // namespace qv::desktop
